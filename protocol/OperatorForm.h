// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"

#include <cstdint>
#include <string>

// What the Send button and the test runs need of the operator window: the form's values, and
// the few things they show. The window implements it with its controls; the command-line
// program and the tests with plain objects. Texts are Windows-1252 byte strings.
//
// Architecture. protocol/ is the frame code and the one road of a frame to the sign, in
// standard C++ only. channels/ implements its link interfaces with Qt's serial port and
// sockets; testrun/ runs the timed tests on top of protocol/; app/ is the window. Who may call
// whom: app -> testrun -> protocol <- channels, and app puts them together.
namespace kalvor {

enum class AckIcon { Idle, Failed, Ok };
inline constexpr AckIcon IconAckIdle = AckIcon::Idle;
inline constexpr AckIcon IconAckFailed = AckIcon::Failed;
inline constexpr AckIcon IconAckOk = AckIcon::Ok;

enum class BoxIcon { None, Exclamation };

struct TransferCounters {
    std::int32_t Send = 0;
    std::int32_t Good = 0;
    std::int32_t Bad = 0;
};

class IOperatorForm {
public:
    virtual ~IOperatorForm() = default;

    // Data exchange: true reads and validates the bound values from their edits, false writes
    // them back. Returns false when a check failed (its message has been shown).
    virtual bool UpdateData(bool bSaveAndValidate) = 0;
    // The bound values as the last exchange left them, and every other setting as its control
    // shows it now.
    virtual FormValues Values() const = 0;

    virtual void SetAckIcon(AckIcon icon) = 0;
    virtual void ShowTransferCounters(const TransferCounters& counters) = 0;
    virtual void SetRunLayout(bool running) = 0;

    virtual void AppendLogLine(const std::string& text) = 0;
    virtual void AppendErrorLine(const std::string& text) = 0;
    // Modal box with an OK button, captioned with the application's name. detail (UTF-8), when
    // given, is shown under the text: why a link failed, in plain words.
    virtual void MessageBox(const std::string& text, BoxIcon icon = BoxIcon::Exclamation,
                            const std::string& detail = {}) = 0;
};

} // namespace kalvor
