// The application's own images and texts, compiled into the program.
//
// Images are found by the names the windows use ("tarvelo-project-icon-colour",
// "AWS", "Red", "folder", ...): an image name N is the file icons/N.svg.
// Catalogues and scripts are found by their path below the resources folder
// ("catalogues/templates.json", "scripts/buildlinux").
//
// Main thread only for the image functions (they make Qt pixmaps); the text
// functions may be called from any thread once the QCoreApplication exists.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace TarveloResources {

// True when an image of that name ships with the application.
bool hasImage(const QString& name);

// The image of that name; a null icon when there is none.
QIcon icon(const QString& name);

// The image drawn at the given size in device-independent pixels (sharp on
// high-density screens); a null pixmap when there is none.
QPixmap pixmap(const QString& name, int size, qreal devicePixelRatio = 1.0);

// The resource path of an image (":/icons/<name>.svg"), "" when it is missing.
QString imagePath(const QString& name);

// Every image name that ships, sorted.
std::vector<std::string> imageNames();

// The UTF-8 text of a resource file by its path below the resources folder;
// none when there is no such file.
std::optional<std::string> resourceText(const std::string& path);

// The Qt resource path (":/<path>") of a resource file, "" when it is missing.
QString resourcePath(const std::string& path);

} // namespace TarveloResources
