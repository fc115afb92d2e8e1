/*
 * Tests the byte streams and the way a file is replaced as a whole. AtomicFileOutput writes to a
 * temporary beside the target, and only Commit puts it in the target's place; leaving the scope
 * without a commit must keep the old bytes and remove the temporary. The tests therefore close the
 * output's scope first, then read the target and count the folder's entries. The rest covers
 * cancelling and the wording of errors.
 */
#include <gtest/gtest.h>

#include "platform/cancel_flag.h"
#include "platform/errors.h"
#include "platform/stream.h"
#include "tests/test_support.h"

namespace velmora {
namespace {

TEST(MemoryStream, ReadWriteSeekTruncate) {
    MemoryStream stream;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    stream.Write(data);
    EXPECT_EQ(stream.Size(), 5);
    stream.Seek(7);  // writing past the end fills the gap with zeros
    stream.WriteByte(9);
    EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 9}));
    // Five of the 8 bytes remain from here, so Read returns a short count of 5 instead of failing.
    stream.Seek(3);
    uint8_t buffer[8];
    EXPECT_EQ(stream.Read(buffer), 5u);
    // Only 2 bytes remain after offset 6; an exact read of 3 must throw.
    stream.Seek(6);
    EXPECT_THROW(stream.ReadExact(std::span(buffer, 3)), StreamReadError);
    // The position lies past the new end and is pulled back to it.
    stream.Truncate(2);
    EXPECT_EQ(stream.Size(), 2);
    EXPECT_EQ(stream.Position(), 2);
}

TEST(AtomicFileOutput, ReplacesOnlyOnCommit) {
    test::TempDir dir;
    const auto target = dir / "out.bin";
    test::WriteFileBytes(target, {7, 7, 7});
    {
        AtomicFileOutput output(target.string());
        output.GetStream().WriteByte(1);
        // no commit: the failure path
    }
    EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{7, 7, 7}));
    {
        AtomicFileOutput output(target.string());
        output.GetStream().WriteByte(1);
        output.Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{1}));
    // One entry means that only the target is left, so neither the abandoned nor the committed
    // output leaves a temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// A cancel stops the next write or the commit; the old file stays and the temporary goes.
TEST(AtomicFileOutput, CancelStopsTheSaveAndKeepsTheOldFile) {
    enum class CancelAt { FirstWrite, LaterWrite, Commit };
    for (const CancelAt at : {CancelAt::FirstWrite, CancelAt::LaterWrite, CancelAt::Commit}) {
        test::TempDir dir;
        const auto target = dir / "out.bin";
        test::WriteFileBytes(target, {7, 7, 7});
        CancelFlag cancel;
        {
            // The output holds a pointer to the flag, so the flag is declared outside this scope
            // and outlives the output.
            AtomicFileOutput output(target.string(), &cancel);
            Stream& stream = output.GetStream();
            // FirstWrite asks for the cancel before anything is written; the other two cases have
            // 1000 bytes written by then.
            if (at != CancelAt::FirstWrite) stream.Write(std::vector<uint8_t>(1000, 1));
            cancel.Request();
            if (at == CancelAt::Commit)
                EXPECT_THROW(output.Commit(), CancelledError);
            else
                EXPECT_THROW(stream.Write(std::vector<uint8_t>(10, 2)), CancelledError);
        }
        EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{7, 7, 7}));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
}

TEST(AtomicFileOutput, UncreatableDestinationRaisesCreateError) {
    test::TempDir dir;
    // Two ways to fail: a parent folder that does not exist, and a name that is already a folder.
    for (const std::string& name : {(dir / "no/such/dir/out.bmp").string(), dir.Path().string()}) {
        try {
            AtomicFileOutput output(name);
            FAIL() << name;
        } catch (const FileCreateError& e) {
            // rfind with position 0 matches only at the start, so this checks the prefix and
            // leaves the system's reason after it open.
            EXPECT_EQ(std::string(e.what()).rfind("Unable to create file \"" + name + "\": ", 0),
                      0u)
                << e.what();
        }
    }
}

// A refused write names the file and the system's reason, wherever the error
// surfaces (the write itself or the flush of buffered data).
TEST(FileStream, WriteErrorsNameTheFileAndTheReason) {
    // This Linux device opens normally but refuses each write as if the disk were full.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto stream = FileStream::Create("/dev/full");
    EXPECT_EQ(test::MessageOf([&] {
                  stream->Write(std::vector<uint8_t>(100, 1));
                  stream->Flush();
              }),
              "Unable to write \"/dev/full\": No space left on device");
}

TEST(AtomicFileOutput, TemporaryNameIsShortAndBesideTheTarget) {
    test::TempDir dir;
    // 251 + 4 = 255 characters, the longest name common file systems take. A temporary name made
    // by lengthening the target's would not fit.
    const std::string longName = std::string(255 - 4, 'x') + ".bmp";
    AtomicFileOutput output((dir / longName).string());
    const std::filesystem::path temporary = output.TemporaryPath();
    EXPECT_EQ(temporary.parent_path(), dir.Path());
    EXPECT_EQ(temporary.filename().string().size(), 17u);
    EXPECT_TRUE(std::filesystem::exists(temporary));
    output.GetStream().WriteByte(5);
    output.Commit();
    EXPECT_EQ(test::ReadFileBytes(dir / longName), (std::vector<uint8_t>{5}));
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

}  // namespace
}  // namespace velmora
