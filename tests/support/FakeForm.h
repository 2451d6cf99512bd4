// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "FormValues.h"
#include "OperatorForm.h"

#include <QStringList>

#include <string>

// A headless operator form: holds the values the window would show (its FormValues, set
// directly by the tests) and records, in order, everything the logic does to it. It owns no
// link: the tests give the logic a real CSignLinks beside it.
class FakeForm : public kalvor::IOperatorForm, public kalvor::FormValues {
public:
    FakeForm() { ipText = "127.0.0.1"; }

    bool validationFails = false;

    kalvor::AckIcon icon = kalvor::IconAckIdle;
    kalvor::TransferCounters shown;
    bool runLayout = false;

    // "log:...", "err:...", "box:...", "icon:NNN" (the icon resource shown), "layout:0|1",
    // "counters:S/G/B", "update:0|1". A box with a detail line records it as "detail:...".
    QStringList events;

    QStringList Only(const QString& prefix) const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        return out;
    }
    // Events without the data exchange, counter display and box details, which happen around
    // everything.
    QStringList Visible() const {
        QStringList out;
        for (const QString& e : events)
            if (!e.startsWith("update:") && !e.startsWith("counters:") && !e.startsWith("detail:"))
                out << e;
        return out;
    }

    bool UpdateData(bool save) override {
        events << QStringLiteral("update:%1").arg(save ? 1 : 0);
        return !(save && validationFails);
    }
    kalvor::FormValues Values() const override { return *this; }
    void SetAckIcon(kalvor::AckIcon i) override {
        icon = i;
        events << QStringLiteral("icon:%1").arg(IconResource(i));
    }
    void ShowTransferCounters(const kalvor::TransferCounters& c) override {
        shown = c;
        events << QStringLiteral("counters:%1/%2/%3").arg(c.Send).arg(c.Good).arg(c.Bad);
    }
    void SetRunLayout(bool running) override {
        runLayout = running;
        events << QStringLiteral("layout:%1").arg(running ? 1 : 0);
    }
    void AppendLogLine(const std::string& text) override { events << "log:" + Latin1(text); }
    void AppendErrorLine(const std::string& text) override { events << "err:" + Latin1(text); }
    void MessageBox(const std::string& text, kalvor::BoxIcon, const std::string& detail) override {
        events << "box:" + Latin1(text);
        if (!detail.empty())
            events << "detail:" + QString::fromStdString(detail);
    }

    // The icon resources of the Acknowledge picture, as the window shows them.
    static int IconResource(kalvor::AckIcon i) {
        return i == kalvor::IconAckOk ? 138 : i == kalvor::IconAckFailed ? 137 : 136;
    }

private:
    static QString Latin1(const std::string& text) {
        return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
};
