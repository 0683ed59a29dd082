// The density record of picture files, read without trusting their lengths and offsets.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "engine/support/picture_density.h"

namespace velmora::engine {
namespace {

std::span<const unsigned char> bytes(const QByteArray &b, int length) {
    return {reinterpret_cast<const unsigned char *>(b.constData()), static_cast<std::size_t>(length)};
}

TEST(PictureDensity, EveryFormatGivesItsRecordAndCutFilesAreReadSafely) {
    QImage picture(16, 8, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    picture.setDotsPerMeterX(11811); // 300 DPI
    picture.setDotsPerMeterY(2835);  // 72 DPI
    for (const char *format : {"png", "jpg", "bmp", "tif"}) {
        SCOPED_TRACE(format);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, format));
        const QByteArray file = buffer.data();
        const QSize full = recordedDotsPerMetre(bytes(file, file.size()));
        EXPECT_NEAR(full.width(), 11811, 1);
        EXPECT_NEAR(full.height(), 2835, 1);
        // A file cut anywhere gives the record or none, and never reads past its end.
        for (int length = 0; length < file.size(); ++length) {
            const QSize cut = recordedDotsPerMetre(bytes(file, length));
            EXPECT_TRUE(cut.isEmpty() || cut == full) << length;
        }
    }
}

TEST(PictureDensity, UnknownBytesHaveNoRecord) {
    const QByteArray junk("GIF89a not a density record at all");
    EXPECT_TRUE(recordedDotsPerMetre(bytes(junk, junk.size())).isEmpty());
    EXPECT_TRUE(recordedDotsPerMetre(QStringLiteral("/nonexistent/picture.png")).isEmpty());
}

} // namespace
} // namespace velmora::engine
