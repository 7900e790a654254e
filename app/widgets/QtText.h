// The Qt form of our texts: std::string holds UTF-8 throughout.
#pragma once

#include <QString>

#include <string>

namespace Tarvelo {

inline QString qText(const std::string& text) { return QString::fromStdString(text); }

} // namespace Tarvelo
