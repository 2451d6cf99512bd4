// SPDX-License-Identifier: GPL-3.0-or-later

#include "Delivery.h"

namespace kalvor {

DeliveryResult Deliver(ILink& link, const DisplayFrame& frame, const DeliveryOptions& options) {
    DeliveryResult result;
    const bool opened = link.Open();
    // The step is marked whether or not the open worked, so a probe sees the attempt before its
    // result is known.
    MarkStep(options.probe, StepMark::LinkOpened);
    if (!opened) {
        result.errorText = link.ErrorText();
        link.Close();
        return result;
    }

    result.writeFailed = !link.Send(frame, options.useXor);
    MarkStep(options.probe, StepMark::FrameWritten);
    result.lateAnswerBytes = link.LateAnswerBytes();
    if (result.writeFailed) {
        result.errorText = link.ErrorText();
        // With stopAfterFailedWrite off, the failure is only recorded: the answer is still awaited
        // and the outcome comes from it below.
        if (options.stopAfterFailedWrite) {
            result.outcome = Outcome::WriteFailed;
            return result;
        }
    }
    if (!options.waitAck) {
        result.outcome = Outcome::Sent;
        return result;
    }
    result.answer = link.AwaitFrameAnswer();
    MarkStep(options.probe, StepMark::AnswerRead);
    result.answerTime = result.answer.time;
    // Only an ACK counts; a NAK, another byte or silence all give NotAcknowledged.
    result.outcome =
        result.answer.kind == AnswerKind::Ack ? Outcome::Acknowledged : Outcome::NotAcknowledged;
    return result;
}

} // namespace kalvor
