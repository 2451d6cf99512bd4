// SPDX-License-Identifier: GPL-3.0-or-later

#include "SendTransaction.h"

#include "Delivery.h"

#include <cstdio>

namespace kalvor {

namespace {

// The port number is formatted into the pattern. Text longer than 63 bytes is cut off by snprintf.
std::string ComText(const char* format, const FormValues& values) {
    char text[64];
    std::snprintf(text, sizeof text, format, values.ComNumber());
    return text;
}

void ReportSerial(IOperatorForm& form, const FormValues& values, const DeliveryResult& result) {
    // In the NotAcknowledged case the icon is set before the log line, while Acknowledged logs
    // first. WriteFailed and Sent leave the form as it is.
    switch (result.outcome) {
    case Outcome::LinkFailed:
        form.AppendErrorLine(ComText("COM#%d Port Error", values));
        form.MessageBox("COM Port ERROR", BoxIcon::Exclamation, result.errorText);
        return;
    case Outcome::Acknowledged:
        form.AppendLogLine(ComText("COM#%d : ACK", values));
        form.SetAckIcon(IconAckOk);
        return;
    case Outcome::NotAcknowledged:
        form.SetAckIcon(IconAckFailed);
        form.AppendLogLine(ComText("COM#%d : ! No ACK received", values));
        form.MessageBox("No ACK Received !", BoxIcon::Exclamation, AnswerDetail(result.answer));
        return;
    case Outcome::WriteFailed: // a serial write reports no failure
    case Outcome::Sent:
        return;
    }
}

void ReportSocket(IOperatorForm& form, const FormValues& values, const DeliveryResult& result,
                  const std::string& detail) {
    // Any mode other than UDP is named TCP in the messages.
    const std::string kind = values.linkMode == LinkMode::Udp ? "UDP" : "TCP";
    switch (result.outcome) {
    // The log line carries the delivery's errorText, while the box shows the link's own detail
    // passed in by the caller.
    case Outcome::LinkFailed:
        form.AppendErrorLine("Cannot get a socket to target. Check network configuration. " +
                             result.errorText);
        form.SetAckIcon(IconAckFailed);
        form.MessageBox("IP ERROR\r\nCheck network configuration.", BoxIcon::Exclamation, detail);
        return;
    case Outcome::WriteFailed:
        form.AppendErrorLine("Error during write of " + kind + " socket. " + result.errorText);
        form.SetAckIcon(IconAckFailed);
        form.MessageBox("Error during write " + kind + " socket", BoxIcon::Exclamation, detail);
        return;
    case Outcome::Acknowledged:
        form.AppendLogLine("Socket : ACK");
        form.SetAckIcon(IconAckOk);
        return;
    case Outcome::NotAcknowledged:
        form.AppendErrorLine("Socket : No ACK received");
        form.SetAckIcon(IconAckFailed);
        form.MessageBox("No ACK Received !", BoxIcon::Exclamation, AnswerDetail(result.answer));
        return;
    case Outcome::Sent:
        return;
    }
}

} // namespace

DeliveryResult OnSendButton(IOperatorForm& form, ISignLinks& links) {
    // The order of steps matters. UpdateData(true) pulls the controls into the values before they
    // are read. The frame is then built and logged, delivered, reported, and the link closed.
    // UpdateData(false) pushes the values back to the controls last.
    form.UpdateData(true);
    const FormValues values = form.Values();
    const DisplayFrame frame = BuildFormFrame(values);
    form.AppendLogLine("Prepare frame to send : " + RenderFrameText(frame));

    // The link is owned here and released when the function returns, after Close.
    const std::unique_ptr<ILink> link = links.LinkFor(values);
    const bool serial = values.linkMode == LinkMode::Serial;
    // The version line is logged only for the UDP and TCP modes.
    if (!serial)
        form.AppendLogLine(VersLine(values));
    const DeliveryResult result =
        Deliver(*link, frame, {.useXor = values.useXor, .waitAck = values.waitAck});
    if (serial)
        ReportSerial(form, values, result);
    else
        ReportSocket(form, values, result, link->ErrorDetail());
    // A socket is closed only now, after its box was dismissed.
    link->Close();

    form.UpdateData(false);
    return result;
}

} // namespace kalvor
