#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Every error carries exactly the message text the user sees; callers add context.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

class ImageError : public Error {
public:
    using Error::Error;
};

class PngError : public ImageError {
public:
    using ImageError::ImageError;
};

class RangeError : public Error {
public:
    using Error::Error;
};

class OutOfMemoryError : public Error {
public:
    using Error::Error;
    OutOfMemoryError() : Error("Out of memory") {}
};

class FileOpenError : public Error {
public:
    FileOpenError(const std::string& fileName, const std::string& systemText)
        : Error("Unable to open file \"" + fileName + "\": " + systemText) {}
};

class FileCreateError : public Error {
public:
    FileCreateError(const std::string& fileName, const std::string& systemText)
        : Error("Unable to create file \"" + fileName + "\": " + systemText) {}
};

// A write the system refused, with its reason: "No space left on device".
class FileWriteError : public Error {
public:
    FileWriteError(const std::string& fileName, const std::string& systemText)
        : Error("Unable to write \"" + fileName + "\": " + systemText) {}
};

class StreamReadError : public Error {
public:
    StreamReadError() : Error("Stream read error") {}
};

class StreamWriteError : public Error {
public:
    StreamWriteError() : Error("Stream write error") {}
};

}  // namespace velmora
