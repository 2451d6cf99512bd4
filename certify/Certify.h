// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "DisplayFrame.h"
#include "FormValues.h"

#include <array>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// certify/: a fixed battery of checks that tells whether a sign speaks the protocol: the
// frames every sign must acknowledge, the ones it must refuse, how it copes with noise, split
// writes and a shared line, and how fast it answers. Each check has its verdict and its
// evidence; the results go to a table or JSON Lines, a JUnit file and an HTML page.
//
// It runs on the channels' links (channels/, Qt Core, Network and SerialPort) and the frame
// code of protocol/. Its waits run the thread's event loop: call it with a QCoreApplication
// (or QApplication) alive, from the thread that owns it.
namespace kalvor::certify {

enum class Verdict {
    Pass,
    Fail,
    Info,    // the protocol leaves the sign's behaviour open: what it did, for the record
    Skipped, // not run: the sign did not acknowledge even the default frame
};

// Exit status of a certification, as the command line returns it.
enum ExitStatus : int {
    kExitPassed = 0,     // every check passed (info checks do not count)
    kExitFailed = 1,     // a check failed
    kExitUsage = 2,      // the command line is wrong, or a report file cannot be written
    kExitLinkFailed = 3, // the link could not be opened or connected at all
};

using Milliseconds = std::chrono::milliseconds;
using Microseconds = std::chrono::microseconds;

// Frames sent back to back for the answer time and the top rate.
inline constexpr int kTimingFrames = 200;
// How long a check waits for an answer when no wait is given: the links' own time-out.
inline constexpr Milliseconds kDefaultAnswerWait{1000};
// The shortest wait allowed: shorter would take a slow answer for silence.
inline constexpr Milliseconds kMinAnswerWait{100};
inline constexpr Milliseconds kMaxAnswerWait{10000};
// The slowest answer a sign may give once the frame has reached it: half the links' time-out,
// so that a time-out never catches a healthy sign.
inline constexpr Milliseconds kDefaultAnswerLimit{500};
// Pauses between the pieces of a slowly written frame, and the longest of them that every
// sign must tolerate: a byte at 300 Bd takes 33 ms, and a serial adapter or a TCP stack can
// hold a frame back that long and more.
inline const std::vector<Milliseconds> kDefaultSlowPauses{Milliseconds(5), Milliseconds(50),
                                                          Milliseconds(500)};
inline constexpr Milliseconds kDefaultSlowTolerance{50};
inline constexpr Milliseconds kMaxSlowPause{10000};

struct CertifyOptions {
    // The link as the form holds it (Mode, serial settings, IP address text, Target Port text)
    // and the sign's own address (form.address, 48 to 127). Frame fields are set per check.
    FormValues form;
    // How the reports name the link: "udp 127.0.0.1:4001", "COM1 (/dev/ttyUSB0) 1200 Bd 7E1".
    std::string linkName;
    // A multi-drop line: only the own address may answer (otherwise the scan is for the record).
    bool onlyOwnAddress = false;
    // How long every check waits for the sign's answer: the frames sent as the window sends
    // them (handed to the links in each frame's FormValues) and the raw probes alike. None:
    // the links' own wait for the frames, kDefaultAnswerWait for the probes, as the window.
    std::optional<Milliseconds> answerWait;
    // The slowest answer the timing check accepts (after the frame has left the line).
    Milliseconds answerLimit = kDefaultAnswerLimit;
    std::vector<Milliseconds> slowPauses = kDefaultSlowPauses;
    Milliseconds slowTolerance = kDefaultSlowTolerance;

    // Asked between exchanges: true when the battery must stop (a signal, a closed output).
    // The checks not run are skipped. None: the battery runs to its end.
    std::function<bool()> stopRequested;
    // --check: only these checks (all when empty); --skip: not these. Left out: skipped.
    std::vector<std::string> onlyChecks;
    std::vector<std::string> skipChecks;

    bool json = false;      // JSON Lines on the output instead of the table
    std::string junitPath;  // JUnit XML file, when not empty
    std::string reportPath; // HTML page, when not empty
    // Given by the operator (--label KEY=VALUE): serial number, firmware, operator.
    std::vector<std::pair<std::string, std::string>> labels;
};

// One frame (or one probe of several writes) and what came back.
struct Exchange {
    std::string label;                   // "attribute A", "checksum 44", "pause 50 ms"
    std::vector<std::vector<Byte>> sent; // the bytes put on the line, write by write
    std::string answer;                  // "ACK", "no ACK", the answer's bytes in hex, "none"
    bool acknowledged = false;           // the answer began with ACK
    // The sign's answer time: from the frame's last byte written to the answer's first byte.
    std::optional<Microseconds> answerTime;
    // What the sign answered a frame, in words: "NAK", "nothing", "other bytes FF 00",
    // "connection closed"; empty for raw probes (their bytes are in answer).
    std::string answerKind;
    Microseconds graceWait{0}; // held back first for a late answer to an earlier frame
    std::string note;          // a link that would not open, a write that failed
};

struct CheckResult {
    std::string id;   // "xor-test"
    std::string name; // "XOR test"
    Verdict verdict = Verdict::Info;
    std::string evidence; // one line
    std::vector<Exchange> exchanges;
    Microseconds elapsed{0};
};

struct CertifyRun {
    std::string linkName;
    std::vector<std::pair<std::string, std::string>> labels; // KEY=VALUE given by the operator
    int address = 48;
    bool onlyOwnAddress = false;
    std::string startedAt; // local time, "2026-01-31T14:05:00"
    Microseconds elapsed{0};
    // The link could not be opened or connected at all: nothing was checked.
    bool linkFailed = false;
    std::string linkError;
    // Stopped before its end (a signal, a closed output): the checks not run are skipped.
    bool stopped = false;
    std::vector<CheckResult> checks;
    // The timing check's answer times, for the histogram.
    std::vector<Microseconds> answerTimes;
    // The XOR test by checksum value: acknowledged or not; empty when not sent.
    std::array<std::optional<bool>, 128> xorGrid{};
    // Serial: how long the timing frame takes on the line at the chosen speed.
    std::optional<Microseconds> wireTime;

    int Count(Verdict verdict) const;
    int ExitStatus() const;
};

// Runs the battery over options.form's link, prints each check as it ends (the table, or
// JSON Lines with options.json) on out, messages on err, writes the JUnit file and the HTML
// report when asked, and returns the exit status (ExitStatus).
int RunCertify(const CertifyOptions& options, std::ostream& out, std::ostream& err);

} // namespace kalvor::certify
