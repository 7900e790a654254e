/*
 * Checks the image and text resource lookups. Every image name the windows use must exist, draw at
 * the requested square size with some non-transparent pixels, and give a non-null icon. Unknown,
 * empty and path-like names give null results. resourceText returns something empty for unknown or
 * out-of-tree paths and the file's text otherwise. A device-pixel ratio scales the pixmap's pixel
 * size while keeping the ratio on it.
 */
#include "resources/TarveloResources.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

// Whether the picture has visible pixels at all.
bool hasInk(const QPixmap& pixmap) {
    // Scans row by row and stops at the first pixel with alpha above 0. A fully transparent or
    // empty image returns false.
    QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

TEST(Resources, EveryImageTheWindowsNameShipsAndDraws) {
    const char* names[] = {
        "tarvelo-project-icon-colour", "kitura-project-icon-colour", "vapor-project-icon-colour",
        "zewo-project-icon-colour", "amazon-project-icon-colour", "appengine-project-icon-colour",
        "ubuntu-project-icon-colour", "aliyun-project-icon-colour", "AWS", "google-app-engine-logo", "ubuntu",
        "aliyun", "Red", "Yellow", "Green", "folder", "gear_grey", "gear_orange", "postgres", "mysql",
        "tarvelo_document",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(TarveloResources::hasImage(name));
        // 16 and 64 cover a small and a large request. Each must come back exactly square at that
        // size.
        for (int size : {16, 64}) {
            QPixmap pixmap = TarveloResources::pixmap(name, size);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.size(), QSize(size, size));
            EXPECT_TRUE(hasInk(pixmap));
        }
        EXPECT_FALSE(TarveloResources::icon(name).isNull());
    }
    // std::size(names) is 21. The list of all names may hold more images than the windows use, so
    // the check is at least, not equal.
    EXPECT_GE(TarveloResources::imageNames().size(), std::size(names));
}

TEST(Resources, UnknownNamesAndPathsGiveNothing) {
    struct Case {
        const char* name;
        const char* image;
    };
    // "../icons/Red" names a file that exists as "icons/Red.svg", yet as an image name it must
    // give nothing, because image names are not taken as paths.
    const Case cases[] = {{"missing", "no-such-image"}, {"empty", ""}, {"path", "../icons/Red"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(TarveloResources::hasImage(c.image));
        EXPECT_TRUE(TarveloResources::icon(c.image).isNull());
        EXPECT_TRUE(TarveloResources::pixmap(c.image, 16).isNull());
    }
    EXPECT_FALSE(TarveloResources::resourceText("catalogues/no-such.json"));
    // A path that climbs above the resource root gives an empty result, the same as a missing
    // file.
    EXPECT_FALSE(TarveloResources::resourceText("../etc/passwd"));
    auto svg = TarveloResources::resourceText("icons/Red.svg");
    ASSERT_TRUE(svg);
    EXPECT_NE(svg->find("<svg"), std::string::npos);
}

TEST(Resources, HighDensityPixmapsAreSharp) {
    QPixmap pixmap = TarveloResources::pixmap("Green", 16, 2.0);
    // A logical size of 16 at ratio 2.0 gives 32x32 device pixels.
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
}

} // namespace
