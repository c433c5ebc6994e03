// The install engine's own errors. The payload checks throw them too, so they live
// below both. Each carries the sentence that the installer's window shows.
#pragma once

#include <exception>

namespace NuvInstaller {

enum class InstallFailure { invalidPayload, occupied, notWritable, canceled, busy };

// The user-facing description of a failure.
const char* describe(InstallFailure failure);

class InstallError : public std::exception {
 public:
  explicit InstallError(InstallFailure failure) : failure_(failure) {}
  InstallFailure failure() const { return failure_; }
  const char* what() const noexcept override { return describe(failure_); }

 private:
  InstallFailure failure_;
};

}  // namespace NuvInstaller
