// SPDX-License-Identifier: GPL-3.0-or-later

#include "Icons.h"

#include "Resources.h"

#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace kalvor {

namespace {

// Draws an SVG icon at any size, so it stays sharp at every scale.
class CSvgIconEngine : public QIconEngine {
public:
    explicit CSvgIconEngine(const QString& path) : m_path(path), m_renderer(path) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.45);
        m_renderer.render(painter, rect);
        painter->setOpacity(1.0);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            paint(&painter, QRect(QPoint(0, 0), size * scale), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new CSvgIconEngine(m_path); }
    QString key() const override { return QStringLiteral("kalvor-svg"); }
    bool isNull() override { return !m_renderer.isValid(); }

private:
    QString m_path;
    QSvgRenderer m_renderer;
};

} // namespace

QIcon LoadIcon(int iconId) {
    if (!res::HasIcon(iconId))
        return {};
    return QIcon(new CSvgIconEngine(res::IconPath(iconId)));
}

void ShowIcon(QLabel* picture, int iconId) {
    // Icons are drawn 32 pixels square, smaller only when the picture is smaller.
    const int size = std::min({kIconSize, picture->width(), picture->height()});
    // A test step sets the icon at every step: the icon already shown, at its size and pixel
    // ratio, is left as it is.
    if (picture->property("iconId").toInt() == iconId) {
        const QPixmap shown = picture->pixmap();
        if (!shown.isNull() && shown.deviceIndependentSize() == QSizeF(size, size) &&
            qFuzzyCompare(shown.devicePixelRatio(), picture->devicePixelRatioF()))
            return;
    }
    picture->setPixmap(IconPixmap(iconId, size, picture));
    picture->setProperty("iconId", iconId);
}

QPixmap IconPixmap(int iconId, int size, const QWidget* widget) {
    qreal ratio = 1.0;
    if (widget)
        ratio = widget->devicePixelRatioF();
    // Drawn from the SVG once per icon, size and pixel ratio.
    const QString key =
        QStringLiteral("kalvor-icon-%1-%2-%3").arg(iconId).arg(size).arg(ratio, 0, 'g', 4);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const QIcon icon = LoadIcon(iconId);
    if (icon.isNull())
        return {};
    pixmap = icon.pixmap(QSize(size, size), ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

} // namespace kalvor
