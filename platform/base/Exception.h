// The error the lower layers and the window raise (the device layer, the settings file, text
// helpers, timers): an exception carrying a message meant for the user as it is, which the
// window's exception report shows. velorin-cli's usage and device errors (TUsageError,
// TDeviceError) and a report that cannot be written (TReportError) have types of their own.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }

private:
    std::string FMessage;
};
