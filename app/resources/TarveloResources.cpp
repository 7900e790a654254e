/*
 * Looks up the SVG images and text files compiled into the program under the Qt resource root.
 * Image names map to ":/icons/<name>.svg", and each icon is drawn by its own engine that renders
 * the SVG again at every requested size. Files below the root are found by a relative path and
 * read whole as raw bytes. The image functions all go through imagePath, so a name that fails
 * there gives an empty path, a null icon or a null pixmap.
 */
#include "resources/TarveloResources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

namespace TarveloResources {

namespace {

// Draws an SVG at whatever size is asked, so icons stay sharp from 16 to
// 512 pixels without depending on the SVG icon engine plug-in being found.
class SvgIconEngine : public QIconEngine {
public:
    explicit SvgIconEngine(QString path) : path_(std::move(path)) {}

    // Builds a renderer for each paint, so nothing is cached. An unreadable SVG draws nothing.
    // Disabled icons are drawn at 40% opacity, and save/restore keeps that opacity from reaching
    // the caller's painter.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QSvgRenderer renderer(path_);
        if (!renderer.isValid())
            return;
        painter->save();
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        renderer.render(painter, QRectF(rect));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // Draws at device pixels and then tags the pixmap with the ratio. For example, 32×32 at scale
    // 2 gives a 64×64 pixmap that lays out as 32×32. The inner block ends the painter before the
    // pixmap is returned.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QSize device = size * scale;
        QPixmap result(device);
        result.fill(Qt::transparent);
        {
            QPainter painter(&result);
            painter.setRenderHint(QPainter::Antialiasing);
            paint(&painter, QRect(QPoint(0, 0), device), mode, state);
        }
        result.setDevicePixelRatio(scale);
        return result;
    }

    // A vector image fits any size, so the requested size is always the actual size.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QIconEngine* clone() const override { return new SvgIconEngine(path_); }
    QString key() const override { return QStringLiteral("TarveloSvg"); }
    bool isNull() override { return false; }

private:
    QString path_;
};

} // namespace

QString imagePath(const QString& name) {
    // A name with a slash never resolves, so only files directly inside the icons folder are
    // found.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QString path = QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

bool hasImage(const QString& name) {
    return !imagePath(name).isEmpty();
}

QIcon icon(const QString& name) {
    QString path = imagePath(name);
    if (path.isEmpty())
        return {};
    return QIcon(new SvgIconEngine(path));
}

QPixmap pixmap(const QString& name, int size, qreal devicePixelRatio) {
    QIcon image = icon(name);
    if (image.isNull() || size <= 0)
        return {};
    // Draws through its own engine rather than through the QIcon, so the device pixel ratio
    // reaches scaledPixmap unchanged.
    SvgIconEngine engine(imagePath(name));
    return engine.scaledPixmap(QSize(size, size), QIcon::Normal, QIcon::Off, devicePixelRatio);
}

std::vector<std::string> imageNames() {
    std::vector<std::string> names;
    const QStringList files = QDir(QStringLiteral(":/icons")).entryList({QStringLiteral("*.svg")}, QDir::Files);
    for (const QString& file : files)
        names.push_back(QFileInfo(file).completeBaseName().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

QString resourcePath(const std::string& path) {
    // Any path containing ".." is refused before the lookup, as is an empty path. A directory also
    // counts as missing.
    if (path.empty() || path.find("..") != std::string::npos)
        return {};
    QString full = QStringLiteral(":/") + QString::fromStdString(path);
    QFileInfo info(full);
    return info.exists() && info.isFile() ? full : QString();
}

std::optional<std::string> resourceText(const std::string& path) {
    QString full = resourcePath(path);
    if (full.isEmpty())
        return std::nullopt;
    QFile file(full);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // Returns the bytes unchanged; no text decoding or newline conversion is done.
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace TarveloResources
