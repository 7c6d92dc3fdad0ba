// The failures the core reports in the host's own terms, for every module.
#pragma once

#include <stdexcept>

namespace brenmil {

// A refusal meant for the user; its text is the whole message. The host
// receives it as a ValueError.
struct UserError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// A division by zero where the host's arithmetic refuses one; the host
// receives it as a ZeroDivisionError.
struct ZeroDivision : std::domain_error {
    ZeroDivision() : std::domain_error("float division by zero") {}
    using std::domain_error::domain_error;
};

}  // namespace brenmil
