/*
 * Composes a file failure's message and keeps the bare reason beside it.
 */
#include "FileError.h"

#include <utility>

namespace conversion {

// The base is initialized before the member, so the message reads `reason` before it is moved
// from.
FileError::FileError(std::string operation, std::string fileName, std::string reason)
    : std::runtime_error("Cannot " + operation + " " + fileName + ": " + reason),
      reason_(std::move(reason)) {}

}  // namespace conversion
