// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "DisplaySim.h"

#include <QMap>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QVBoxLayout;

// kalvor-display-sim --view: what the simulated signs would show. One row per address that got
// a frame: the last message in a dot-matrix look with its attribute character beside it, the
// last frame's bytes and the counts; and the misbehaviour options as switches that take effect
// from the next frame.
namespace kalvor::sim {

// The message as LED dots: the text drawn with a small font, each lit pixel one dot.
class CDotMatrix : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 16;     // dots high
    static constexpr int kDotPitch = 4;  // pixels per dot
    static constexpr int kColumns = 150; // dots wide

    explicit CDotMatrix(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QImage m_dots; // kColumns x kRows, one pixel per dot
};

class CSignView : public QWidget {
    Q_OBJECT
public:
    explicit CSignView(CDisplaySim& sim, QWidget* parent = nullptr);

    // What the row of this address shows (empty when no frame came for it).
    QString ShownText(int address) const;
    QString ShownAttribute(int address) const;
    QString ShownBytes(int address) const;
    QList<int> Addresses() const { return m_rows.keys(); }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        CDotMatrix* matrix = nullptr;
        QLabel* attribute = nullptr;
        QLabel* bytes = nullptr;
        QLabel* counts = nullptr;
        int frames = 0;
        int valid = 0;
    };
    void OnFrame(const FrameRecord& record);
    QWidget* MakeSwitches();
    void ApplySwitches();

    CDisplaySim& m_sim;
    QVBoxLayout* m_rowsLayout = nullptr;
    QLabel* m_totals = nullptr;
    QLabel* m_waiting = nullptr;
    QMap<int, Row> m_rows;
    QComboBox* m_reply = nullptr;
    QSpinBox* m_delay = nullptr;
    QMap<QString, QCheckBox*> m_switches;
};

} // namespace kalvor::sim
