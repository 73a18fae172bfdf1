#pragma once
// Errors of the OSC reader and writer. Users catch them per packet.

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

namespace OSCPP {

class Error : public std::exception {
public:
    explicit Error(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// Malformed data: bad type-tag string or an argument of the wrong kind.
class ParseError : public Error {
public:
    explicit ParseError(std::string what) : Error(std::move(what)) {}
};

// A read beyond the end of the data.
class UnderrunError : public Error {
public:
    UnderrunError() : Error("Buffer underrun") {}
};

// A write beyond the end of the caller's buffer; missing() says by how much.
class OverflowError : public Error {
public:
    explicit OverflowError(size_t missing) : Error("Buffer overflow"), missing_(missing) {}
    size_t missing() const noexcept { return missing_; }

private:
    size_t missing_;
};

} // namespace OSCPP
