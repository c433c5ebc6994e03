// Request ids of owner questions: a new random UUID for every question, so that an
// answer can never name a question it was not told of by guessing a counter.
#pragma once

#include <string>

namespace nc {

// A random (version 4) UUID in upper-case hexadecimal, 8-4-4-4-12.
std::string NewRequestId();

}  // namespace nc
