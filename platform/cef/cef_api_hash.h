// The API hash of this build of the browser layer: a helper compares the hash that the
// framework library reports with the one it was built for, so a helper never runs a
// framework of another build.
#pragma once

#define NUV_CEF_API_HASH "4e75764365664c61796572417069486173683031"

// The plain-C entry points of the framework and its sandbox library that a helper looks
// up by name.
extern "C" {
struct cef_main_args_t {
  int argc;
  char** argv;
};
}
