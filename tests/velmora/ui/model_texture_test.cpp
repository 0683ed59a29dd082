// Tests of reading a model's texture for the window.
#include "model_texture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates the parent folders first, so nested names such as "Textures/wood.png" can be written; a
// failed open ends only this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// One row of the parameterised search; its name becomes the test's name through the lambda at the
// end of the instantiation.
struct SearchCase {
    const char *name;
    const char *model;               // model file name
    std::vector<const char *> files; // files beside it: "name" or "name=contents"
    const char *expected;            // file name found, "" for none
};

class TextureSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(TextureSearch, FindsTheTextureOfAModel) {
    const SearchCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each spec is split at its first '=': "cup.mtl=map_Kd tex/Wood.JPG\n" writes that line into
    // cup.mtl, while a bare "wood.png" gets the single byte "x", which only needs to exist.
    for (const char *spec : c.files) {
        const QString s = QString::fromUtf8(spec);
        const int eq = s.indexOf('=');
        const QString name = eq < 0 ? s : s.left(eq);
        writeFile(dir.filePath(name), eq < 0 ? QByteArray("x") : s.mid(eq + 1).toUtf8());
    }
    // The model holds just one vertex line; the search is expected to look at file names and
    // material text, not at the mesh.
    writeFile(dir.filePath(c.model), "v 0 0 0\n");
    const QString found = velmora::findTextureForModel(dir.filePath(c.model));
    // An empty expected name means that no texture may be found at all.
    if (*c.expected == 0) {
        EXPECT_TRUE(found.isEmpty()) << found.toStdString();
    } else {
        // Comparing against the temporary folder checks the name as it is on disk. In
        // "WindowsNameRealFileShown", for example, the result must read "Textures/wood.png", not
        // the backslashed upper-case name from the material line, and it must name a real file.
        EXPECT_EQ(QDir(dir.path()).relativeFilePath(found), QString::fromUtf8(c.expected));
        EXPECT_TRUE(QFileInfo(found).isFile());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextureSearch,
    ::testing::Values(
        SearchCase{
            "BaseNameMatchIgnoresCase", "cup.obj", {"cup.mtl=map_Kd tex/Wood.JPG\n", "wood.png"}, "wood.png"},
        SearchCase{
            "TifBeforeJpgWithoutMapLine", "cup.obj", {"cup.mtl=newmtl a\n", "cup.jpg", "CUP.tif"}, "CUP.tif"},
        SearchCase{"NoMaterialFileNoTexture", "cup.obj", {"cup.png"}, ""},
        SearchCase{"OptionsFallThroughToModelName",
                   "cup.obj",
                   {"cup.mtl=map_Kd -s 1 1 1 other.png\n", "other.png", "cup.bmp"},
                   "cup.bmp"},
        SearchCase{"CandidatesInFileOrder",
                   "cup.obj",
                   {"cup.mtl=map_Kd missing.png\nMAP_KD second.jpg\n", "second.jpg"},
                   "second.jpg"},
        SearchCase{"WindowsNameRealFileShown",
                   "cup.obj",
                   {"cup.mtl=map_Kd Textures\\WOOD.PNG\n", "Textures/wood.png"},
                   "Textures/wood.png"},
        SearchCase{"ExactNameOtherCaseGivesRealName",
                   "cup.obj",
                   {"cup.mtl=map_Kd Wood.PNG\n", "wood.png"},
                   "wood.png"},
        SearchCase{
            "WholeBaseNameMaterialFirst",
            "cup.final.obj",
            {"cup.final.mtl=map_Kd final.png\n", "cup.mtl=map_Kd first.png\n", "final.png", "first.png"},
            "final.png"},
        SearchCase{"FirstDotMaterialAsFallback",
                   "cup.final.obj",
                   {"cup.mtl=map_Kd first.png\n", "first.png"},
                   "first.png"},
        SearchCase{"PictureNamedLikeWholeBase",
                   "cup.final.obj",
                   {"cup.final.mtl=\n", "cup.final.png"},
                   "cup.final.png"},
        SearchCase{"NotAPictureIsSkipped",
                   "cup.obj",
                   {"cup.mtl=map_Kd wood.txt\n", "wood.txt", "wood.jpeg"},
                   "wood.jpeg"},
        SearchCase{"NothingMatches", "cup.obj", {"cup.mtl=map_Kd a.png\n", "b.png"}, ""}),
    [](const ::testing::TestParamInfo<SearchCase> &param) { return std::string(param.param.name); });

// Fills the pixels in row order, and the height is the count divided by the width. Four pixels at
// width 2 give a 2 x 2 image, and the fourth pixel (i = 3) lands at (1, 1).
QImage pictureOf(std::initializer_list<QRgb> pixels, int width) {
    const int height = static_cast<int>(pixels.size()) / width;
    QImage image(width, height, QImage::Format_RGB32);
    int i = 0;
    for (QRgb p : pixels) {
        image.setPixel(i % width, i / width, p);
        ++i;
    }
    return image;
}

// A picture holding only pure black and white leaves nothing to measure, which shows as min 255
// and max 0. Red alone gives 76 and blue alone 29, matching 0.299 and 0.114 of 255 truncated.
TEST(TextureGrayRange, LeavesOutPureBlackAndWhite) {
    struct Case {
        const char *name;
        QImage image;
        int min, max;
    } cases[] = {
        {"only black and white", pictureOf({qRgb(0, 0, 0), qRgb(255, 255, 255)}, 2), 255, 0},
        {"grays between",
         pictureOf({qRgb(0, 0, 0), qRgb(10, 10, 10), qRgb(200, 200, 200), qRgb(255, 255, 255)}, 2), 10, 200},
        {"weights of the channels", pictureOf({qRgb(255, 0, 0), qRgb(0, 0, 255)}, 2), 29, 76},
    };
    for (const Case &c : cases) {
        const velmora::GrayRange range = velmora::textureGrayRange(c.image);
        EXPECT_EQ(range.min, c.min) << c.name;
        EXPECT_EQ(range.max, c.max) << c.name;
    }
}

// Source pixel (x, y) holds (x*100, y*100, 7). Reading back (100, 200, 7) at (1, 0) shows the rows
// are flipped, so row y becomes row 2 - y. The density set on the source must survive the read,
// and a missing file gives a null image.
TEST(TextureFile, ReadAsRgbaAndMirrored) {
    QTemporaryDir dir;
    QImage source(2, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x)
            source.setPixel(x, y, qRgb(x * 100, y * 100, 7));
    source.setDotsPerMeterX(11811);
    const QString path = dir.filePath("t.png");
    ASSERT_TRUE(source.save(path));
    const QImage read = velmora::readTextureFile(path);
    ASSERT_EQ(read.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(read.pixelColor(1, 0), QColor(100, 200, 7));
    EXPECT_EQ(read.pixelColor(0, 2), QColor(0, 0, 7));
    EXPECT_EQ(read.dotsPerMeterX(), 11811);
    EXPECT_TRUE(velmora::readTextureFile(dir.filePath("none.png")).isNull());
}

// The name is the model's file name without its last suffix ("cup.final"), followed by the date
// and time as yyyyMMdd_HHmmss. With no model path, "model" stands in as the base.
TEST(OutputFolder, NameFromModelAndTime) {
    const QDateTime when(QDate(2026, 3, 4), QTime(17, 5, 9));
    EXPECT_EQ(velmora::outputFolderName("/m/cup.final.obj", when), "cup.final_20260304_170509");
    EXPECT_EQ(velmora::outputFolderName(QString(), when), "model_20260304_170509");
}

} // namespace
