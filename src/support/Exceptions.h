// The exception classes of the class library the engine was written against, and a small
// printf-style formatter for their messages.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace korvella {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};

#define KV_EXCEPTION_CLASS(Name, Base)                                                             \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
    };

KV_EXCEPTION_CLASS(EListError, Exception)
KV_EXCEPTION_CLASS(EStreamError, Exception)
KV_EXCEPTION_CLASS(EFileStreamError, EStreamError)
KV_EXCEPTION_CLASS(EFOpenError, EFileStreamError)
KV_EXCEPTION_CLASS(EFCreateError, EFileStreamError)
KV_EXCEPTION_CLASS(EReadError, EStreamError)
KV_EXCEPTION_CLASS(EWriteError, EStreamError)
KV_EXCEPTION_CLASS(EConvertError, Exception)
KV_EXCEPTION_CLASS(EOutOfMemory, Exception)
KV_EXCEPTION_CLASS(EZLibError, Exception)
KV_EXCEPTION_CLASS(EZCompressionError, EZLibError)
KV_EXCEPTION_CLASS(EZDecompressionError, EZLibError)

// An input or output error with the system's error code.
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

#undef KV_EXCEPTION_CLASS

// printf-style formatting of a message with its placeholders filled in.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The system's text for an errno value.
std::string SysErrorMessage(int error);

} // namespace korvella
