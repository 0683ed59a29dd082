// Tests of the image page.
#include "engine/generators/image_to_gcode_generator.h"
#include "image_viewer.h"
#include "image_widget.h"
#include "ui_image_widget.h"
#include "ui_test_support.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// One message box the page asked for, recorded instead of shown.
struct Message {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

/// The image page with its dialogs answered by the test.
class ScriptedImageWidget : public ImageWidget {
public:
    using ImageWidget::ImageWidget;

    // Gives tests the generated form, so they can set controls and read labels directly.
    Ui::ImageWidgetClass *form() const { return ui; }

    /// Opens a picture and waits (without judging how long it takes) until it has been read.
    void open(const QString &file) {
        // openPicture can return before the file is read; waiting on isLoadingPicture, for up to
        // 60 s, brings labels and picture up to date before anything is checked.
        openPicture(file);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !isLoadingPicture(); }, 60000));
    }

    // Returned by chooseExportFolder in place of a dialog; an empty answer ends Generate without a
    // run, as the no-folder test shows.
    QString folderAnswer;
    // Counts how often Generate asked for a folder; the guard tests use it to show that a refused
    // press never got that far.
    int folderQuestions = 0;
    // The start folder offered by the page's last folder question.
    QString folderStart;
    std::vector<Message> messages;
    // Runs just before the real startGenerator, when the progress dialog already exists and the
    // worker thread has not begun.
    std::function<void(ImageToGCodeGenerator *)> beforeStart;
    std::function<void(const Message &)> whileShown; // runs as if the box were open
    // Boxes currently inside showMessage.
    int openBoxes = 0;
    // The highest value openBoxes has reached; anything above 1 means one message was shown while
    // another was still open.
    int mostOpenBoxes = 0;

protected:
    // Counts the question and keeps the offered start folder instead of opening a dialog.
    QString chooseExportFolder(const QString &startFolder) override {
        ++folderQuestions;
        folderStart = startFolder;
        return folderAnswer;
    }
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text) override {
        messages.push_back({icon, title, text});
        // The pre-increment counts this box before the comparison, so a showMessage nested inside
        // whileShown would raise mostOpenBoxes to 2.
        mostOpenBoxes = std::max(mostOpenBoxes, ++openBoxes);
        if (whileShown) whileShown(messages.back());
        --openBoxes;
    }
    void startGenerator(ImageToGCodeGenerator *worker) override {
        if (beforeStart) {
            // The hook is moved out of the member before it runs; the real start then follows with
            // the same worker.
            auto hook = std::move(beforeStart);
            hook(worker);
        }
        ImageWidget::startGenerator(worker);
    }
};

// path(), storeSetting() and configText(), used below, come from AppDirTest.
class ImageWidgetTest : public AppDirTest {
protected:
    /// Presses Generate and waits until the run has reported its end.
    void generate(ScriptedImageWidget &page) {
        page.form()->pushButtonGenerate->click();
        // The modal dialog may end (100 %) before the result arrives; wait for the result itself.
        for (int i = 0; i < 6000 && page.isGenerating(); ++i)
            QTest::qWait(10);
        // The loop above polls in 10 ms steps, up to 6000 × 10 ms = 60 s; a run still going after
        // that fails here instead of spilling into later checks.
        ASSERT_FALSE(page.isGenerating());
    }

    // Saves into the test's folder and returns the full path for openPicture.
    QString savePicture(const QImage &picture, const QString &name) {
        const QString file = path(name);
        EXPECT_TRUE(picture.save(file));
        return file;
    }

    // Sample pictures are read from the SAMPLES_DIR folder given as a macro.
    QString sample(const char *name) { return QStringLiteral(SAMPLES_DIR "/") + name; }
};

// The density is given in dots per metre, as QImage stores it: 2835 is 72 DPI (2835 × 0.0254 =
// 72.009) and 11811 is 300 DPI (299.9994).
QImage uniformPicture(int w, int h, QColor colour, int dotsPerMetre) {
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(colour);
    picture.setDotsPerMeterX(dotsPerMetre);
    picture.setDotsPerMeterY(dotsPerMetre);
    return picture;
}

// ---- picture files with and without a density record -----------------------------------------

uint32_t crc32(const QByteArray &bytes) {
    // Bit-by-bit CRC-32, starting from all ones and inverted at the end; rewriteDensity uses it to
    // re-seal a PNG chunk after editing its data.
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes v high byte first into b[at] to b[at + 3], the byte order PNG uses for its numbers.
void putU32BE(QByteArray &b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Writes low byte first, the order BMP headers use.
void putU32LE(QByteArray &b, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// Reads two bytes in the file's own order; big is true for big-endian files, such as a TIFF
// starting with MM.
uint32_t u16(const QByteArray &b, int at, bool big) {
    const auto x = static_cast<unsigned char>(b[at]), y = static_cast<unsigned char>(b[at + 1]);
    return big ? (x << 8 | y) : (y << 8 | x);
}

// Reads four bytes as two 16-bit halves, with the high half first in big-endian files.
uint32_t u32(const QByteArray &b, int at, bool big) {
    return big ? (u16(b, at, true) << 16 | u16(b, at + 2, true))
               : (u16(b, at + 2, false) << 16 | u16(b, at, false));
}

// Kept leaves the file as Qt wrote it; Removed takes away the unit or the whole record so that no
// absolute density remains; Zero keeps the record but with zero densities.
enum class Record { Kept, Removed, Zero };

// Qt writes a density record in every format; drop it or zero it in place.
QByteArray rewriteDensity(QByteArray b, const QByteArray &format, Record record) {
    if (record == Record::Kept) return b;
    if (format == "png") {
        // chunk is the start of the chunk's 4-byte length field, which comes 4 bytes before its
        // type. The chunk is length, type, 9 data bytes and CRC, 4 + 4 + 9 + 4 = 21 bytes, and
        // Removed deletes all of it.
        const int chunk = b.indexOf("pHYs") - 4;
        if (record == Record::Removed) return b.remove(chunk, 12 + 9);
        // The two 4-byte values after the type are zeroed, and the CRC at chunk + 17 is then
        // recomputed over the type and data (13 bytes), so the file still reads.
        putU32BE(b, chunk + 8, 0);
        putU32BE(b, chunk + 12, 0);
        putU32BE(b, chunk + 17, crc32(b.mid(chunk + 4, 4 + 9)));
    } else if (format == "jpg") {
        // jfif is the index of the identifier; Removed clears the byte at offset 7, and Zero
        // clears the four bytes at offsets 8 to 11.
        const int jfif = b.indexOf(QByteArray("JFIF\0", 5));
        if (record == Record::Removed)
            b[jfif + 7] = 0; // units 0: only an aspect ratio
        else
            b[jfif + 8] = b[jfif + 9] = b[jfif + 10] = b[jfif + 11] = 0;
    } else if (format == "bmp") {
        putU32LE(b, 38, 0); // 0 pixels per metre is the BMP way of saying none
        putU32LE(b, 42, 0);
    } else if (format == "tif") {
        // A TIFF starting with MM is big-endian. The 4 bytes at offset 4 give the first directory,
        // whose 2-byte entry count is followed by 12-byte entries.
        const bool big = b.startsWith("MM");
        const int ifd = static_cast<int>(u32(b, 4, big));
        for (uint32_t i = 0, n = u16(b, ifd, big); i < n; ++i) {
            const int entry = ifd + 2 + 12 * static_cast<int>(i);
            const uint32_t tag = u16(b, entry, big);
            if (record == Record::Removed && tag == 296) { // unit 1: no absolute unit
                // The value lies in the entry's first two value bytes, so the file's byte order
                // decides which of them holds the 1.
                b[entry + 8] = static_cast<char>(big ? 0 : 1);
                b[entry + 9] = static_cast<char>(big ? 1 : 0);
            } else if (record == Record::Zero && (tag == 282 || tag == 283)) {
                // For Zero, the entry holds an offset to its value, and the 4 bytes there are
                // cleared.
                const int at = static_cast<int>(u32(b, entry + 8, big));
                b[at] = b[at + 1] = b[at + 2] = b[at + 3] = 0;
            }
        }
    }
    return b;
}

// A JPEG whose JFIF header names no unit and whose Exif block gives 300 DPI.
QByteArray exifOnlyJpeg(QByteArray jpeg) {
    // The unit is first removed from the JFIF header, so only the Exif block built below gives a
    // density.
    jpeg = rewriteDensity(jpeg, "jpg", Record::Removed);
    // A little-endian TIFF header whose first directory follows at byte 8.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto le16 = [&](uint16_t v) { tiff.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto le32 = [&](uint32_t v) {
        le16(uint16_t(v & 0xFFFF));
        le16(uint16_t(v >> 16));
    };
    // Three directory entries, each written as tag, type, count and value or offset.
    le16(3);
    // Offset of the out-of-line values: 8 header bytes + 2 count bytes + 3 × 12 entry bytes + 4
    // bytes for the next-directory offset = 50.
    const uint32_t values = 8 + 2 + 3 * 12 + 4;
    le16(282);
    le16(5);
    le32(1);
    le32(values);
    le16(283);
    le16(5);
    le32(1);
    // The second tag's 8-byte value follows the first's, at 58.
    le32(values + 8);
    le16(296);
    le16(3);
    le32(1);
    le32(2);
    // A next-directory offset of 0 ends the directory list; the two 300 / 1 pairs that follow sit
    // at offsets 50 and 58.
    le32(0);
    le32(300);
    le32(1);
    le32(300);
    le32(1);
    QByteArray app1("\xFF\xE1", 2);
    // The segment length counts its own 2 bytes, the 6-byte Exif identifier and the TIFF data, but
    // not the FF E1 marker.
    const int length = 2 + 6 + tiff.size();
    app1.append(char(length >> 8)).append(char(length & 0xFF)).append(QByteArray("Exif\0\0", 6)).append(tiff);
    // Inserted at 2, right after the JPEG's first marker and before the segments Qt wrote.
    return jpeg.insert(2, app1);
}

// Sorted by name, so layer_000.cnc comes first.
QStringList layerFiles(const QString &folder) {
    return QDir(folder).entryList({"layer_*.cnc"}, QDir::Files, QDir::Name);
}

} // namespace

// photo_gradient is 400 x 300 pixels at 254 DPI, 10 pixels per mm, so 40 x 30 mm. gray_ramp at 127
// DPI is 5 pixels per mm, and its 256 x 64 pixels give 51.2 x 12.8 mm.
TEST_F(ImageWidgetTest, LabelsOfAPictureWithDensity) {
    ScriptedImageWidget page;
    page.open(sample("photo_gradient.png"));
    auto *ui = page.form();
    EXPECT_EQ(ui->lblTexture->text(), "photo_gradient.png");
    EXPECT_EQ(ui->lblResolution->text(), "400 x 300");
    EXPECT_EQ(ui->lblDPI->text(), "254 x 254");
    EXPECT_EQ(ui->lblSize->text(), "40.0 x 30.0");
    EXPECT_EQ(page.imageViewer()->physicalWidth(), 40.0);
    // The page holds this picture as RGBA8888.
    EXPECT_EQ(page.picture().format(), QImage::Format_RGBA8888);

    page.open(sample("gray_ramp.png"));
    EXPECT_EQ(ui->lblDPI->text(), "127 x 127");
    EXPECT_EQ(ui->lblSize->text(), "51.2 x 12.8");
    EXPECT_EQ(ui->lblGrayMinMax->text(), "0 - 254"); // white reads as 254
}

TEST_F(ImageWidgetTest, GrayRangeAndDensityEdgeCases) {
    ScriptedImageWidget page;
    auto *ui = page.form();

    // At 72 DPI a pixel is 25.4 / 72 ≈ 0.353 mm, so 30 x 20 pixels become 10.6 x 7.1 mm.
    page.open(savePicture(uniformPicture(30, 20, Qt::white, 2835), "white.png"));
    EXPECT_EQ(ui->lblGrayMinMax->text(), "254 - 254");
    EXPECT_EQ(ui->lblDPI->text(), "72 x 72");
    EXPECT_EQ(ui->lblSize->text(),
              QString("%1 x %2").arg(30 * 25.4 / 72, 0, 'f', 1).arg(20 * 25.4 / 72, 0, 'f', 1));

    // 39 dots per metre is 0.99 DPI: counts as no density.
    const QImage faint = uniformPicture(40, 10, Qt::black, 39);
    // Without a density the labels show -- and the viewer falls back to 100 mm.
    page.open(savePicture(faint, "faint.png"));
    EXPECT_EQ(ui->lblDPI->text(), "--");
    EXPECT_EQ(ui->lblSize->text(), "--");
    EXPECT_EQ(page.imageViewer()->physicalWidth(), 100.0);
    EXPECT_EQ(ui->lblGrayMinMax->text(), "0 - 0");

    // physicalSize returns the same 100 x 100 mm fallback whatever the 40 x 10 pixel size.
    EXPECT_EQ(ImageWidget::physicalSize(faint), QSizeF(100, 100));

    // Files keep whole dots per metre: 300 and 600 DPI are stored as 11811 and 23622, just under.
    struct Case {
        int dotsPerMetre;
        int dpi;
    };
    // Each value must round to a whole DPI: 23622 × 0.0254 = 599.9988 gives 600, and 7874 × 0.0254
    // = 199.9996 gives 200.
    for (const Case c : {Case{11811, 300}, Case{23622, 600}, Case{7874, 200}, Case{2835, 72}}) {
        int dpiX = 0, dpiY = 0;
        const QSizeF size =
            ImageWidget::physicalSize(uniformPicture(600, 300, Qt::black, c.dotsPerMetre), &dpiX, &dpiY);
        EXPECT_EQ(dpiX, c.dpi) << c.dotsPerMetre;
        EXPECT_EQ(dpiY, c.dpi) << c.dotsPerMetre;
        // The width follows from the rounded DPI: 600 pixels at 300 DPI are 2 inches, 50.8 mm.
        EXPECT_DOUBLE_EQ(size.width(), 600 * 25.4 / c.dpi) << c.dotsPerMetre;
    }
    page.open(savePicture(uniformPicture(600, 300, Qt::black, 11811), "print.png"));
    EXPECT_EQ(ui->lblDPI->text(), "300 x 300");
    EXPECT_EQ(ui->lblSize->text(), "50.8 x 25.4");
}

// Only a density the file records counts; Qt's stand-in (the screen's) never does.
TEST_F(ImageWidgetTest, DensityComesFromTheFilesOwnRecord) {
    ScriptedImageWidget page;
    auto *ui = page.form();
    struct Case {
        QByteArray format;
        int dpi;       // written by Qt
        Record record; // then kept, removed or zeroed
        QString label; // the DPI label afterwards
    };
    std::vector<Case> cases;
    // Qt writes each format at 72, 96 and 300 DPI, and these must read back exactly; a removed or
    // zeroed record must read as no density.
    for (const QByteArray format : {"png", "jpg", "bmp", "tif"}) {
        for (const int dpi : {72, 96, 300})
            cases.push_back({format, dpi, Record::Kept, QString("%1 x %1").arg(dpi)});
        cases.push_back({format, 96, Record::Removed, "--"});
        cases.push_back({format, 100, Record::Removed, "--"});
        cases.push_back({format, 72, Record::Zero, "--"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.toStdString() + " " + std::to_string(c.dpi) + " " +
                     std::to_string(static_cast<int>(c.record)));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // qRound(dpi / 0.0254) turns DPI into whole dots per metre: 96 gives 3779.5, rounded to
        // 3780, which reads back as 96.
        ASSERT_TRUE(uniformPicture(60, 30, Qt::gray, qRound(c.dpi / 0.0254)).save(&buffer, c.format));
        QFile file(path("picture." + QString::fromLatin1(c.format)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rewriteDensity(buffer.data(), c.format, c.record));
        file.close();

        page.open(file.fileName());
        // Stops the case at once if the rewrite made the file unreadable, since the label checks
        // would then mean nothing.
        ASSERT_TRUE(page.messages.empty());
        EXPECT_EQ(ui->lblDPI->text(), c.label);
        if (c.label == "--") {
            EXPECT_EQ(ui->lblSize->text(), "--");
            EXPECT_EQ(page.imageViewer()->physicalWidth(), 100.0);
            EXPECT_EQ(ImageWidget::physicalSize(page.picture()), QSizeF(100, 100));
        } else {
            // For example, 60 pixels at 72 DPI are 60 × 25.4 / 72 ≈ 21.17 mm.
            EXPECT_NEAR(page.imageViewer()->physicalWidth(), 60 * 25.4 / c.dpi, 1e-9);
        }
    }

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(uniformPicture(60, 30, Qt::gray, qRound(72 / 0.0254)).save(&buffer, "jpg"));
    QFile exif(path("exif.jpg"));
    ASSERT_TRUE(exif.open(QIODevice::WriteOnly));
    // Written at 72 DPI, then stripped of its JFIF unit and given an Exif block; reading 300 shows
    // that the Exif density is used when the JFIF header names no unit.
    exif.write(exifOnlyJpeg(buffer.data()));
    exif.close();
    page.open(exif.fileName());
    EXPECT_EQ(ui->lblDPI->text(), "300 x 300");

    page.open(sample("no_density.png"));
    EXPECT_EQ(ui->lblDPI->text(), "--");
    EXPECT_EQ(ui->lblSize->text(), "--");
}

// A picture without a density is laid over 100 mm centred on the origin, so the X values in the
// output should reach close to ±50 mm.
TEST_F(ImageWidgetTest, PictureWithoutDensityIsGeneratedAtOneHundredMillimetres) {
    ScriptedImageWidget page;
    page.open(sample("no_density.png"));
    page.form()->dSpinBoxFillSpace->setValue(0.5);
    page.form()->spinBoxOutputLayer->setValue(2);
    page.folderAnswer = path("no-density");
    generate(page);
    ASSERT_EQ(page.messages.size(), 1u);
    ASSERT_EQ(page.messages[0].title, "Success");
    double widest = 0;
    for (const QString &name : layerFiles(page.folderAnswer)) {
        QFile layer(page.folderAnswer + "/" + name);
        ASSERT_TRUE(layer.open(QIODevice::ReadOnly));
        for (const QByteArray &line : layer.readAll().split('\n')) {
            // Finds an X word after a space and reads its number up to the next space; lines
            // without one are skipped.
            const int x = line.indexOf(" X");
            if (x >= 0)
                widest =
                    std::max(widest, std::abs(line.mid(x + 2, line.indexOf(' ', x + 2) - x - 2).toDouble()));
        }
    }
    EXPECT_GT(widest, 45.0); // centred on the origin, 100 mm wide
    EXPECT_LE(widest, 50.0);
}

// The page lays a picture without density over 100 x 100 mm; its pixels are spread over that size,
// so neighbouring points lie one fill spacing apart.
TEST_F(ImageWidgetTest, PictureWithoutDensityIsSampledAtTheFillSpacing) {
    // Two spacings, so the smallest gap has to follow the spin box each time.
    for (const double spacing : {0.5, 0.25}) {
        SCOPED_TRACE(spacing);
        ScriptedImageWidget page;
        page.open(sample("no_density.png"));
        page.form()->dSpinBoxFillSpace->setValue(spacing);
        page.form()->spinBoxOutputLayer->setValue(2);
        page.folderAnswer = path(QStringLiteral("spacing-%1").arg(spacing));
        generate(page);
        ASSERT_EQ(page.messages.size(), 1u);
        ASSERT_EQ(page.messages[0].title, "Success");
        std::vector<double> xs, ys;
        for (const QString &name : layerFiles(page.folderAnswer)) {
            QFile layer(page.folderAnswer + "/" + name);
            ASSERT_TRUE(layer.open(QIODevice::ReadOnly));
            for (const QByteArray &line : layer.readAll().split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                // A motion line has X and Y as its second and third words.
                if (words.size() >= 3 && words[1].startsWith('X') && words[2].startsWith('Y')) {
                    xs.push_back(words[1].mid(1).toDouble());
                    ys.push_back(words[2].mid(1).toDouble());
                }
            }
        }
        // Smallest difference between distinct sorted coordinates, ignoring repeats within 1e-9.
        // With no points the gap stays 1e9, and the check fails.
        auto smallestGap = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            double gap = 1e9;
            for (std::size_t i = 1; i < v.size(); ++i)
                if (v[i] - v[i - 1] > 1e-9) gap = std::min(gap, v[i] - v[i - 1]);
            return gap;
        };
        EXPECT_NEAR(smallestGap(xs), spacing, 1e-6);
        EXPECT_NEAR(smallestGap(ys), spacing, 1e-6);
    }
}

// A large picture is read on another thread: the page answers meanwhile, and a Cancel keeps the
// picture before.
TEST_F(ImageWidgetTest, LargePictureIsReadWhileThePageAnswers) {
    // Twelve million pixels; in each row the red channel is y & 255 and the other channels are
    // constant.
    QImage large(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < large.height(); ++y)
        std::fill_n(reinterpret_cast<QRgb *>(large.scanLine(y)), large.width(), qRgb(y & 255, 90, 200));
    const QString file = savePicture(large, "large.png");
    // Frees the test's own copy before the page loads the file.
    large = QImage();

    ScriptedImageWidget page;
    page.open(sample("gray_ramp.png"));
    // Called without the waiting open(), so the load is still running when the dialog is checked.
    page.openPicture(file);
    ASSERT_NE(page.pictureLoadDialog(), nullptr);
    // Emitting canceled ends the load, and isLoadingPicture is false at once; qWait(0) then lets
    // any queued result be handled before the check that gray_ramp is still there.
    emit page.pictureLoadDialog()->canceled();
    EXPECT_FALSE(page.isLoadingPicture());
    QTest::qWait(0);
    EXPECT_EQ(page.form()->lblTexture->text(), "gray_ramp.png");
    EXPECT_EQ(page.picture().size(), QSize(256, 64));

    bool fired = false, loadingWhenFired = false;
    // A zero-delay timer can only fire if the event loop runs during the load; loadingWhenFired
    // shows that the page was still loading when it answered.
    QTimer::singleShot(0, &page, [&] {
        fired = true;
        loadingWhenFired = page.isLoadingPicture();
    });
    page.openPicture(file);
    EXPECT_EQ(page.form()->lblTexture->text(), "gray_ramp.png"); // until the new one has arrived
    // Allows up to two minutes for the large file to be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isLoadingPicture(); }, 120000));
    EXPECT_TRUE(fired);
    EXPECT_TRUE(loadingWhenFired);
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(page.form()->lblTexture->text(), "large.png");
    EXPECT_EQ(page.picture().size(), QSize(4000, 3000));
}

TEST_F(ImageWidgetTest, UnreadableFileKeepsThePreviousPicture) {
    ScriptedImageWidget page;
    page.open(sample("gray_ramp.png"));
    QFile junk(path("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    page.open(junk.fileName());
    // One Error box, and the earlier picture and its label remain.
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].title, "Error");
    EXPECT_EQ(page.messages[0].text, "Load Image Failed");
    EXPECT_EQ(page.form()->lblTexture->text(), "gray_ramp.png");
    EXPECT_FALSE(page.picture().isNull());
}

TEST_F(ImageWidgetTest, ClearingForgetsThePicture) {
    ScriptedImageWidget page;
    page.open(sample("gray_ramp.png"));
    // clearPicture empties the picture and resets the labels, but not the viewer's physical size.
    page.clearPicture();
    auto *ui = page.form();
    EXPECT_TRUE(page.picture().isNull());
    EXPECT_EQ(ui->lblTexture->text(), "");
    for (QLabel *label : {ui->lblResolution, ui->lblDPI, ui->lblGrayMinMax, ui->lblSize})
        EXPECT_EQ(label->text(), "--");
    EXPECT_NEAR(page.imageViewer()->physicalWidth(), 51.2, 1e-9); // the viewer keeps its last size
}

TEST_F(ImageWidgetTest, StoredParametersAreClampedByTheControls) {
    // Stored values outside the controls' ranges: 300 layers is above the maximum of 255, 120
    // degrees is above 99.99, and 0 clears the sweep box.
    storeSetting("IMAGE_OPERATION/OUTPUT_LAYER", 300);
    storeSetting("IMAGE_OPERATION/ANGLE_START", 120.0);
    storeSetting("IMAGE_OPERATION/SWEEP_FILE", 0);
    ScriptedImageWidget page;
    EXPECT_EQ(page.form()->spinBoxOutputLayer->value(), 255);
    EXPECT_DOUBLE_EQ(page.form()->dSpinBoxAngleStart->value(), 99.99);
    EXPECT_FALSE(page.form()->checkBSweep->isChecked());
    EXPECT_TRUE(configText().contains("OUTPUT_LAYER=300")); // stored values are not rewritten

    // 0 layers is below the minimum and becomes 1 in a new page.
    storeSetting("IMAGE_OPERATION/OUTPUT_LAYER", 0);
    ScriptedImageWidget second;
    EXPECT_EQ(second.form()->spinBoxOutputLayer->value(), 1);
}

TEST_F(ImageWidgetTest, GenerateWithoutPictureOrFolderWritesNothing) {
    ScriptedImageWidget page;
    // Without a picture, Generate stops at a message before asking for a folder.
    page.form()->pushButtonGenerate->click();
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].text, "Load Image First!");
    EXPECT_EQ(page.folderQuestions, 0);

    // Cancelling the folder dialog still stores the form.
    page.open(sample("gray_ramp.png"));
    page.form()->spinBoxOutputLayer->setValue(7);
    page.form()->checkBoxInvert->setChecked(true);
    // An empty answer starts no run, but the form values are still written to the settings.
    page.folderAnswer.clear();
    page.form()->pushButtonGenerate->click();
    EXPECT_EQ(page.folderQuestions, 1);
    EXPECT_FALSE(page.isGenerating());
    EXPECT_TRUE(configText().contains("OUTPUT_LAYER=7"));
    EXPECT_TRUE(configText().contains("BLACK_INVERT=1"));
    EXPECT_TRUE(configText().contains("EXPORT_PATH=.")); // no folder chosen
}

TEST_F(ImageWidgetTest, GenerateWritesLayerFilesIntoTheChosenFolder) {
    ScriptedImageWidget page;
    page.open(sample("photo_gradient.png"));
    // Six layers are asked for; only layer_000 and the sweep file are checked by name.
    page.form()->spinBoxOutputLayer->setValue(6);
    page.form()->dSpinBoxFillSpace->setValue(0.1); // the sample's own 10 dots per mm
    page.folderAnswer = path("out");
    QDir().mkpath(page.folderAnswer);

    generate(page);

    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].title, "Success");
    // Only the start of the success text is compared, since the rest varies from run to run.
    EXPECT_TRUE(page.messages[0].text.startsWith("Generating Success,Cost "))
        << page.messages[0].text.toStdString();
    const QStringList files = layerFiles(page.folderAnswer);
    ASSERT_FALSE(files.isEmpty());
    EXPECT_TRUE(files.contains("layer_000.cnc"));
    EXPECT_TRUE(files.contains("layer_sweep.cnc"));
    QFile first(page.folderAnswer + "/layer_000.cnc");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    // Each layer file starts with the G-code header, absolute positioning and then a rapid move.
    EXPECT_TRUE(first.readAll().startsWith("; G-Code\nG90\nG0"));
    EXPECT_TRUE(configText().contains("EXPORT_PATH=" + page.folderAnswer));
    // After the run, the progress dialog is either gone or hidden.
    EXPECT_TRUE(page.findChildren<QProgressDialog *>().isEmpty() ||
                !page.findChild<QProgressDialog *>()->isVisible());
}

TEST_F(ImageWidgetTest, CancelEndsWithTheGeneratorsCancelText) {
    ScriptedImageWidget page;
    page.open(sample("photo_gradient.png"));
    page.form()->dSpinBoxFillSpace->setValue(0.1);
    page.folderAnswer = path("cancelled");
    // Press Cancel before the thread runs, so that the outcome does not depend on its speed.
    page.beforeStart = [&](ImageToGCodeGenerator *) {
        auto *dialog = page.findChild<QProgressDialog *>();
        ASSERT_NE(dialog, nullptr);
        // The first push button found inside the progress dialog is taken as its Cancel button.
        auto *cancel = dialog->findChild<QPushButton *>();
        ASSERT_NE(cancel, nullptr);
        cancel->click();
    };
    generate(page);
    ASSERT_EQ(page.messages.size(), 1u);
    // A cancelled run ends in a warning titled Fail that carries the generator's own text.
    EXPECT_EQ(page.messages[0].icon, QMessageBox::Warning);
    EXPECT_EQ(page.messages[0].title, "Fail");
    EXPECT_EQ(page.messages[0].text, "Cancelled");
}

TEST_F(ImageWidgetTest, SecondGenerateIsRefusedWhileAGeneratorLives) {
    ScriptedImageWidget page;
    page.open(sample("gray_ramp.png"));
    page.form()->dSpinBoxFillSpace->setValue(0.2);
    page.folderAnswer = path("twice");
    // While the first generator exists (not started yet, or still running after Cancel), press again.
    page.beforeStart = [&](ImageToGCodeGenerator *) { page.on_pushButtonGenerate_clicked(); };
    generate(page);
    // The refused press never reached the folder question, so there is one question, and the
    // guard's Error comes before the first run's Success.
    EXPECT_EQ(page.folderQuestions, 1);
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_EQ(page.messages[0].title, "Error");
    EXPECT_TRUE(page.messages[0].text.contains("still running"));
    EXPECT_EQ(page.messages[1].title, "Success");

    // Once it has finished, Generate works again.
    generate(page);
    // With no second guard message, this press asks its own folder question and adds one Success.
    EXPECT_EQ(page.folderQuestions, 2);
    ASSERT_EQ(page.messages.size(), 3u);
    EXPECT_EQ(page.messages[2].title, "Success");
}

// Generate pressed while a cancelled run is still ending: the guard message, then the run's own
// "Cancelled", never one box on top of the other.
TEST_F(ImageWidgetTest, GuardMessageAndTheCancelledRunsBoxComeOneAfterTheOther) {
    ScriptedImageWidget page;
    page.open(sample("photo_gradient.png"));
    page.form()->dSpinBoxFillSpace->setValue(0.01); // a run long enough to be pressed again
    page.folderAnswer = path("cancelled-then-pressed");
    page.beforeStart = [&](ImageToGCodeGenerator *) {
        // Inside the progress dialog's loop: Cancel, then Generate at once, before the run ends.
        QTimer::singleShot(0, &page, [&] {
            auto *dialog = page.findChild<QProgressDialog *>();
            ASSERT_NE(dialog, nullptr);
            // Cancel and the second Generate happen in the same timer callback, so the run is
            // cancelled but still alive when the guard checks.
            dialog->findChild<QPushButton *>()->click();
            page.on_pushButtonGenerate_clicked();
        });
    };
    // While the guard message is open, the cancelled run ends and reports.
    page.whileShown = [&](const Message &m) {
        // While the guard box counts as open, the cancelled run is left to finish; its Cancelled
        // report must still come after this box closes.
        if (m.text.contains("still running")) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !page.isGenerating(); }, 60000));
        }
    };
    generate(page);
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_TRUE(page.messages[0].text.contains("still running"));
    EXPECT_EQ(page.messages[1].title, "Fail");
    EXPECT_EQ(page.messages[1].text, "Cancelled");
    // At most one box was ever open, so the run's report was not shown on top of the guard
    // message.
    EXPECT_EQ(page.mostOpenBoxes, 1);
}

TEST_F(ImageWidgetTest, FillSpacingBeyondMemoryEndsInTheEnginesFailureText) {
    ScriptedImageWidget page;
    page.open(sample("photo_gradient.png"));         // 40 x 30 mm
    page.form()->dSpinBoxFillSpace->setValue(0.001); // 40000 x 30000 pixels: more than a picture can hold
    page.folderAnswer = path("huge");
    generate(page);
    ASSERT_EQ(page.messages.size(), 1u);
    EXPECT_EQ(page.messages[0].title, "Fail");
    // The engine's text names the size: 40 mm / 0.001 = 40000 and 30 mm / 0.001 = 30000 pixels,
    // 1.2 billion in all.
    EXPECT_EQ(page.messages[0].text.toStdString(),
              "The resampled picture would be too large (40000 x 30000 pixels)");
    // The failure comes before any layer file is written.
    EXPECT_TRUE(layerFiles(page.folderAnswer).isEmpty());
}

TEST_F(ImageWidgetTest, FolderDialogStartsAtTheSharedExportFolder) {
    // The folder stored under PATH/EXPORT_PATH is the one Generate offers as the dialog's starting
    // point.
    storeSetting("PATH/EXPORT_PATH", path("chosen-in-model-mode"));
    ScriptedImageWidget page;
    page.open(sample("gray_ramp.png"));
    page.form()->pushButtonGenerate->click(); // answered with no folder
    EXPECT_EQ(page.folderStart, path("chosen-in-model-mode"));
}
