// Tests of the layer file names and writer.
#include "engine/layers/gcode_layer_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include "engine_test_util.h"

using namespace velmora::engine;

namespace {

// Builds the string from the length formatFixed6 returns rather than from a terminating zero, so
// the buffer never has to be null-terminated.
std::string fixed6(double v) {
    char buf[32];
    return std::string(buf, static_cast<std::size_t>(formatFixed6(buf, v)));
}

// Returns the text "<missing>" when the file cannot be opened, so a lost file fails the comparison
// with a readable value instead of comparing as empty.
std::string readAll(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll().toStdString();
}

} // namespace

// Both -0.0 and -0.0000004 must print without a minus sign; ±0.0000005 rounds away from zero to
// ±0.000001; 99.9999996 carries through every digit into 100.000000.
TEST(FormatFixed6, RoundsHalfAwayFromZeroWithoutNegativeZero) {
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {0.0, "0.000000"},
        {-0.0, "0.000000"},
        {1.5, "1.500000"},
        {-12.3456789, "-12.345679"},
        {0.0000005, "0.000001"},
        {-0.0000005, "-0.000001"},
        {-0.0000004, "0.000000"},
        {99.9999996, "100.000000"},
        {12.5, "12.500000"},
        {-3.25, "-3.250000"},
        {123456.000001, "123456.000001"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fixed6(c.value), c.text) << c.value;
}

TEST(FormatMove, WritesOneMotionLine) {
    char buf[kMaxMoveLine];
    // A first argument of 0 gives the rapid G00; the writer test below shows 1 giving G01.
    const int n = formatMove(buf, 0, 12.5, -3.25, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "G00 X12.500000 Y-3.250000 Z0.000000\n");
}

// The image variant pads the layer number to three digits and the model variant to two, while 100
// under the two-digit variant keeps all three digits.
TEST(LayerFileNames, VariantsZeroFillTheirOwnWidth) {
    EXPECT_EQ(layerFilePath("/o", 0, kImageLayerFiles), "/o/layer_000.cnc");
    EXPECT_EQ(layerFilePath("/o", 7, kImageLayerFiles), "/o/layer_007.cnc");
    EXPECT_EQ(layerFilePath("/o", 7, kModelLayerFiles), "/o/layer_07.cnc");
    EXPECT_EQ(layerFilePath("/o", 100, kModelLayerFiles), "/o/layer_100.cnc");
    EXPECT_EQ(sweepFilePath("/o"), "/o/layer_sweep.cnc");
}

// A "%1" or "%9" inside the folder must reach the path unchanged rather than being filled in with
// the layer number.
TEST(LayerFileNames, FolderNamesWithPercentSignsStayAsTheyAre) {
    EXPECT_EQ(layerFilePath("/o/50%1 %2", 3, kImageLayerFiles), "/o/50%1 %2/layer_003.cnc");
    EXPECT_EQ(layerFilePath("/o/a%9", 12, kModelLayerFiles), "/o/a%9/layer_12.cnc");
    EXPECT_EQ(sweepFilePath("/o/50%1 %2"), "/o/50%1 %2/layer_sweep.cnc");
}

// A 40-byte buffer and the image variant's full buffer must give byte-identical files.
TEST(GCodeLayerWriter, ContentDoesNotDependOnWhenTheBufferIsFlushed) {
    QTemporaryDir dir;
    const QString small = dir.filePath("small.cnc"), large = dir.filePath("large.cnc");
    {
        GCodeLayerWriter a(small, 40); // flushes after nearly every line
        GCodeLayerWriter b(large, kImageLayerFiles.bufferLimit);
        for (int i = 0; i < 50; ++i) {
            a.appendMove(i % 2, i * 0.5, -i * 0.25, 0);
            b.appendMove(i % 2, i * 0.5, -i * 0.25, 0);
        }
        const std::string chunk = "G01 X1.000000 Y2.000000 Z3.000000\n";
        const std::string_view chunks[] = {chunk, chunk};
        // The 50 moves plus these 2 chunk lines are the 52 lines lineCount reports.
        a.appendChunks(chunks, 2, 2);
        b.appendChunks(chunks, 2, 2);
        EXPECT_EQ(a.lineCount(), 52);
        EXPECT_TRUE(a.close());
        EXPECT_TRUE(b.close());
    }
    // Both writers were closed and destroyed by the end of the block above, so the files are
    // complete here.
    const std::string text = readAll(small);
    EXPECT_EQ(text, readAll(large));
    // rfind from position 0 acts as a starts-with check: the header is followed by i = 0 as a G00
    // to the origin and i = 1 as a G01 to (0.5, -0.25).
    EXPECT_EQ(text.rfind("; G-Code\nG90\nG00 X0.000000 Y0.000000 Z0.000000\nG01 X0.500000 Y-0.250000", 0),
              0u);
}

TEST(GCodeLayerWriter, OnlyAClosedWriterGivesItsFileItsName) {
    // A writer destroyed without close() belongs to a run cut short: its file is not whole.
    const struct {
        bool close;
        bool named;
    } cases[] = {{true, true}, {false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.close);
        QTemporaryDir dir;
        const QString path = dir.filePath("layer_000.cnc");
        {
            GCodeLayerWriter w(path, 40); // the lines reach the part file before the end
            for (int i = 0; i < 10; ++i)
                w.appendMove(1, i, i, 0);
            if (c.close) EXPECT_TRUE(w.close());
        }
        // The file is written under path + ".part" and only gets its name on close; without close,
        // neither name is left behind.
        EXPECT_EQ(QFile::exists(path), c.named);
        EXPECT_FALSE(QFile::exists(path + ".part"));
    }
}

// The parent folder does not exist, so opening fails; appending afterwards is harmless, and the
// failure is reported by close, failedAtOpen and a non-empty errorString.
TEST(GCodeLayerWriter, ReportsAFileThatCannotBeCreated) {
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/layer_000.cnc");
    GCodeLayerWriter w(path, 1024);
    w.appendMove(0, 1, 2, 0);
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.failedAtOpen());
    EXPECT_FALSE(w.errorString().isEmpty());
}

// Opening /dev/full succeeds but every write fails, and with a 64-byte buffer the ten moves force
// flushes, so failed() is already true before close.
TEST(GCodeLayerWriter, ReportsAWriteThatFails) {
    if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    GCodeLayerWriter w("/dev/full", 64);
    for (int i = 0; i < 10; ++i)
        w.appendMove(1, i, i, 0);
    EXPECT_TRUE(w.failed());
    EXPECT_FALSE(w.failedAtOpen());
    EXPECT_FALSE(w.close());
}

TEST(LayerFileSet, RemovesOnlyFilesWithoutMotionLines) {
    QTemporaryDir dir;
    // Three layer files plus, from the true argument, a sweep file, all opened at construction.
    LayerFileSet files(dir.path(), 3, true, kImageLayerFiles);
    // Every file is written from the start, beside its name until it is whole.
    EXPECT_TRUE(QFile::exists(dir.filePath("layer_002.cnc.part")));
    EXPECT_FALSE(QFile::exists(dir.filePath("layer_002.cnc")));
    files.layer(1).appendMove(0, 1, 1, 0);
    const auto done = files.complete(false);
    EXPECT_TRUE(done.failedPath.isEmpty());
    // Layers 0 and 2 and the sweep got no motion lines, giving 3 removals; only layer 1 keeps its
    // file.
    EXPECT_EQ(done.removed.size(), 3);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"layer_001.cnc"});
}

TEST(LayerFileSet, AFailedFileLeavesTheWrittenOnesInPlace) {
    QTemporaryDir dir;
    // A folder already holding the sweep file's name makes that file fail at construction, before
    // any line is written.
    ASSERT_TRUE(QDir(dir.path()).mkdir("layer_sweep.cnc")); // the sweep file cannot be created
    LayerFileSet files(dir.path(), 2, true, kImageLayerFiles);
    EXPECT_EQ(files.firstFailure(), files.sweep());
    files.layer(0).appendMove(0, 1, 1, 0);
    const auto done = files.complete(false);
    // The sweep's failure is reported while layer 0, which got a move, keeps its file and the
    // empty layer 1 is still removed.
    EXPECT_EQ(done.failedPath, dir.filePath("layer_sweep.cnc"));
    EXPECT_TRUE(done.failedAtOpen);
    EXPECT_TRUE(QFile::exists(dir.filePath("layer_000.cnc")));
    EXPECT_FALSE(QFile::exists(dir.filePath("layer_001.cnc")));
}

TEST(LayerFileSet, FilesCutByAFullDiskNeverKeepTheirNames) {
    QTemporaryDir dir;
    // 256-byte buffers, with three-digit numbers as the checked names below show.
    const LayerFileVariant smallBuffers{256, 3};
    {
        QFile earlier(dir.filePath("layer_002.cnc")); // an earlier run's file under the name
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("; G-Code\nG90\n");
    }
    // Declared outside the scope so the result outlives the file-size limit and the file set.
    LayerFileSet::Completion done;
    {
        // Each file may grow to 4096 bytes; a thousand moves to layer 2 and to the sweep pass that
        // long before close.
        const velmora::engine::test::FileSizeLimit limit(4096);
        LayerFileSet files(dir.path(), 3, true, smallBuffers);
        files.layer(0).appendMove(0, 1, 1, 0);
        for (int i = 0; i < 1000; ++i) {
            files.layer(2).appendMove(1, i, i, 0);
            files.sweep()->appendMove(1, i, i, 0);
        }
        done = files.complete(false);
    }
    // Layer 2 is the reported failure even though the sweep is cut too, and the earlier run's
    // layer_002.cnc is removed instead of being left under the name.
    EXPECT_EQ(done.failedPath, dir.filePath("layer_002.cnc"));
    EXPECT_FALSE(done.failedAtOpen);
    EXPECT_FALSE(done.failureReason.isEmpty());
    // The whole file stays; the cut ones are gone, with no part file left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"layer_000.cnc"});
    char line[kMaxMoveLine];
    const int n = formatMove(line, 0, 1, 1, 0);
    // The surviving file is exactly the header plus the single move written to layer 0.
    EXPECT_EQ(readAll(dir.filePath("layer_000.cnc")),
              std::string(kLayerFileHeader) + std::string(line, static_cast<std::size_t>(n)));
}
