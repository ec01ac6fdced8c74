#pragma once

#include <stdexcept>
#include <string>

namespace conversion {

// A failed file operation: what was tried, on which file, and the system's own reason.
// what() reads like "Cannot write pellamor.ntr: No space left on device".
class FileError : public std::runtime_error {
  public:
    FileError(std::string operation, std::string fileName, std::string reason);

    const std::string& Reason() const { return reason_; }

  private:
    std::string reason_;
};

// `text` ended as a sentence, with one full stop: the system's reason ends with one on
// Windows, and with none on POSIX.
std::string AsSentence(std::string text);

}  // namespace conversion
