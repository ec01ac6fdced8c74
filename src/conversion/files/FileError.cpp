/*
 * Words file failures and ends texts as sentences.
 */
#include "files/FileError.h"

#include <utility>

namespace conversion {

// The base class is built first, so `reason` is copied into the message before it is moved.
FileError::FileError(std::string operation, std::string fileName, std::string reason)
    : std::runtime_error("Cannot " + operation + " " + fileName + ": " + reason),
      reason_(std::move(reason)) {}

std::string AsSentence(std::string text) {
    if (!text.ends_with('.')) text += '.';
    return text;
}

}  // namespace conversion
