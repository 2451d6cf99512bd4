// SPDX-License-Identifier: GPL-3.0-or-later

#include "SocketErrors.h"

#include <QCoreApplication>

#include <cerrno>

namespace kalvor {

namespace {
// Kept per thread, so a failure on one thread never shows up in another thread's "ERR #" text; a
// thread that has had no failure reads kSockErrNone.
thread_local int t_lastSocketError = kSockErrNone;

// The socket layer words its unreachable failures in its own translation context; comparing
// through the same translation keeps this right whatever language is installed.
bool IsSocketEngineText(const QString& text, const char* source) {
    // Either the text in the installed language or the untranslated source text counts as a match,
    // so both forms are recognised.
    return text == QCoreApplication::translate("QNativeSocketEngine", source) ||
           text == QLatin1String(source);
}
} // namespace

int LastSocketError() {
    return t_lastSocketError;
}
void SetLastSocketError(int code) {
    t_lastSocketError = code;
}

// NetworkError is the only kind split by its text, because the kind alone does not tell a network
// from a host that cannot be reached. Every kind without a case of its own, NetworkError with any
// other text included, becomes 10050.
int SocketErrorCodeFor(QAbstractSocket::SocketError error, const QString& errorString) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return kSockErrConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return kSockErrConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return kSockErrInvalidAddress;
    case QAbstractSocket::SocketAccessError:
        return kSockErrAccess;
    case QAbstractSocket::SocketResourceError:
        return kSockErrNoBuffers;
    case QAbstractSocket::SocketTimeoutError:
        return kSockErrTimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return kSockErrMessageTooLong;
    case QAbstractSocket::AddressInUseError:
        return kSockErrAddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return kSockErrAddressNotAvailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::OperationError:
        return kSockErrNotSupported;
    case QAbstractSocket::NetworkError:
        // Example: NetworkError with the text "Host unreachable" passes this test, fails it, and
        // gives 10065 on the next check; any other text falls through to 10050.
        if (IsSocketEngineText(errorString, "Network unreachable"))
            return kSockErrNetworkUnreachable;
        if (IsSocketEngineText(errorString, "Host unreachable"))
            return kSockErrHostUnreachable;
        return kSockErrNetworkDown;
    default:
        return kSockErrNetworkDown;
    }
}

// EPIPE counts as a reset, like ECONNRESET, because both mean the sign's end is gone; every errno
// not listed becomes 10050.
int SocketErrorCodeForErrno(int error) {
    switch (error) {
    case ECONNREFUSED:
        return kSockErrConnectionRefused;
    case ECONNRESET:
    case EPIPE:
        return kSockErrConnectionReset;
    case ENETUNREACH:
        return kSockErrNetworkUnreachable;
    case EHOSTUNREACH:
        return kSockErrHostUnreachable;
    case EACCES:
    case EPERM:
        return kSockErrAccess;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return kSockErrNoBuffers;
    case EMSGSIZE:
        return kSockErrMessageTooLong;
    case EADDRNOTAVAIL:
        return kSockErrAddressNotAvailable;
    case EAFNOSUPPORT:
    case EOPNOTSUPP:
    case EPROTONOSUPPORT:
        return kSockErrNotSupported;
    case ENOTCONN:
        return kSockErrNotConnected;
    default:
        return kSockErrNetworkDown;
    }
}

std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) {
    std::uint32_t address = 0;
    int fields = 0;
    std::size_t i = 0;
    while (fields < 4) {
        if (fields > 0) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
        int value = 0;
        int digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Three digits at most keep value at 999 or below, so it cannot overflow; "0010" is
            // refused here, while "010" is read as 10.
            if (++digits > 3)
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        // digits == 0 catches an empty field: a leading dot, "1..2.3", or text that ends after a
        // dot.
        if (digits == 0 || value > 255)
            return std::nullopt;
        address = (address << 8) | static_cast<std::uint32_t>(value);
        ++fields;
    }
    // Text after the fourth field, such as ".5" in "1.2.3.4.5" or a trailing blank, refuses the
    // whole address.
    if (i != text.size())
        return std::nullopt;
    return address;
}

std::string SocketErrorReason(int code, const std::string& address, int port) {
    const std::string target = address + ":" + std::to_string(port);
    switch (code) {
    case kSockErrNone:
        return {};
    case kSockErrAddressNotAvailable:
        // 10049 stands for both an unusable port and an unusable address, and the port decides
        // which one is worded: with a port in 1 to 65535 the fault is put on the address.
        if (port < 1 || port > 65535)
            return "Target Port " + std::to_string(port) + " is outside 1 to 65535.";
        return address + " cannot be a target address.";
    case kSockErrInvalidAddress:
        return "\"" + address + "\" is not an IP address (four numbers 0 to 255).";
    case kSockErrConnectionRefused:
        return "Connection refused by " + target + ".";
    case kSockErrHostUnreachable:
        return "No route to host " + address + ".";
    case kSockErrNetworkUnreachable:
        return "Network unreachable: no route to " + address + ".";
    case kSockErrTimedOut:
    // The budget's own ending (10004) and the platform's connect time-out (10060) are worded
    // alike, since both mean no connection came in time.
    case kSockErrInterrupted:
        return "No connection to " + target + " within the exchange's time.";
    case kSockErrAccess:
        return "Access to " + address + " refused (a broadcast address?).";
    case kSockErrConnectionReset:
        return "Connection closed by " + target + ".";
    case kSockErrAddressInUse:
        return "The local address is already in use.";
    case kSockErrNoBuffers:
        return "No socket resources left on this machine.";
    case kSockErrNotConnected:
        return "Not connected to " + target + ".";
    case kSockErrMessageTooLong:
        return "The answer from " + target + " was longer than an answer can be.";
    case kSockErrNotSupported:
        return "The operation is not supported on this socket.";
    // An unknown number still shows up in the text, so the operator can look it up.
    default:
        return "Network failure (ERR #" + std::to_string(code) + ").";
    }
}

} // namespace kalvor
