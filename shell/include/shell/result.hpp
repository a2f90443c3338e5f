#pragma once

#include <expected>
#include <string>

namespace shell {

enum class ErrorKind {
    platform,   // the toolkit or the system refused
    not_found,  // a window, state or asset that does not exist
    refused,    // a grant check or a rule of the shell said no
    invalid,    // bad input from a caller
    io,         // files, sockets
};

struct Error {
    ErrorKind kind = ErrorKind::platform;
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error{kind, std::move(message)});
}

}  // namespace shell
