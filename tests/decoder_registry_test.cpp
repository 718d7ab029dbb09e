// Decoder registry: probing order, file and memory mode, and the dispatch operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoders/decoder_registry.h"
#include "tests/support/descriptors.h"
#include "tools/testdata/testdata.h"

namespace {

// What a test decoder saw when it was asked to open.
struct OpenCall {
  // In file mode `file` is the stream the registry opened and `base` and `size` are null and 0; in
  // memory mode `file` is null and `base` and `size` are exactly what DecoderOpen was given.
  FILE* file;
  const void* base;
  uint32_t size;
  uint32_t flags;
  long position;  // of the stream when open was called
  int first_byte; // read by the decoder itself
};

// A test decoder whose open accepts or refuses as configured. When it refuses it reads
// some of the stream first, to show that the next decoder still starts at byte 0.
struct TestDecoder {
  // When false, open still records the call and reads from the stream, then returns null, so the
  // registry moves on to the next decoder.
  bool accept = false;
  std::vector<OpenCall> calls;
  // SetUp fills every slot with the shared stubs and then gives each decoder its own TestOpen<N>.
  DecoderOps ops{};
};

// `header` comes first so the DecoderHandle* handed to the registry can be cast back to the whole
// TestHandle in TestClose and in the tests.
struct TestHandle {
  DecoderHandle header;
  TestDecoder* owner;
  // The stream open was given; the tests compare it with the `file` that DecoderOpen later stores
  // in the header.
  FILE* seen_file;
};

// An open slot is a plain function pointer with no context argument, so TestOpen<N> finds its
// fixture's decoder through this array, which SetUp refills before each test.
TestDecoder* decoders[3];

template <int N>
DecoderHandle* TestOpen(FILE* file, const void* base, uint32_t size, uint32_t flags) {
  TestDecoder* d = decoders[N];
  // `position` is taken before any reading, so it shows where the registry left the stream; in
  // memory mode it is -1.
  OpenCall call{file, base, size, flags, file ? std::ftell(file) : -1, -1};
  if (file) {
    // Up to 17 bytes are consumed whether or not the decoder accepts, so the next decoder seeing
    // position 0 and 'O' proves the registry rewinds before each attempt.
    call.first_byte = std::fgetc(file);
    char skip[16];
    (void)!std::fread(skip, 1, sizeof skip, file);
  }
  d->calls.push_back(call);
  if (!d->accept) return nullptr;
  // ops and file are left null here; EveryDecoderSeesTheStreamFromByteZero expects DecoderOpen
  // itself to fill them in after open returns.
  auto* handle = new TestHandle{{nullptr, nullptr}, d, file};
  return &handle->header;
}

// Slots that answer distinctive values and record the arguments of read.
struct ReadArgs {
  DecoderHandle* handle;
  void* buffer;
  int32_t bytes;
  int32_t reserved;
  uint32_t flags;
} last_read;
// Answering bytes - 3 (997 for 1000) shows that DecoderRead returns the slot's result rather than
// the size asked for.
int32_t TestRead(DecoderHandle* h, void* buffer, int32_t bytes, int32_t reserved, uint32_t flags) {
  last_read = {h, buffer, bytes, reserved, flags};
  return bytes - 3;
}
// A negative value checks that results are passed through unchanged even when they look like
// errors.
int32_t TestRewind(DecoderHandle*) { return -7; }
int32_t TestChannels(DecoderHandle*) { return 5; }
int32_t TestLength(DecoderHandle*) { return 123456; }
int32_t TestRate(DecoderHandle*) { return 32000; }
// Closing the header's stream is what brings OpenDescriptorCount back to its earlier value after
// DecoderClose in file mode.
int32_t TestClose(DecoderHandle* h) {
  auto* handle = reinterpret_cast<TestHandle*>(h);
  if (handle->header.file) std::fclose(handle->header.file);
  delete handle;
  return 42;
}

class DecoderRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is global, so without this reset registrations from earlier tests would still
    // be probed.
    DecoderRegistry.count = 0;  // each case starts from an empty registry
    for (int i = 0; i < 3; ++i) {
      // Slots in declaration order: open, read, rewind, channels, length, rate, close.
      decoders_[i].ops = {nullptr, TestRead, TestRewind, TestChannels, TestLength, TestRate,
                          TestClose};
      decoders[i] = &decoders_[i];
    }
    decoders_[0].ops.open = TestOpen<0>;
    decoders_[1].ops.open = TestOpen<1>;
    decoders_[2].ops.open = TestOpen<2>;
    path_ = testdata::TempPath(".bin");
    // 21 bytes, enough for the 17 that each refusing TestOpen reads, starting with 'O' so the
    // first byte read is recognisable.
    contents_ = {'O', 'g', 'g', 'S', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    ASSERT_TRUE(testdata::WriteFile(path_, contents_));
  }
  void TearDown() override {
    std::remove(path_.c_str());
    DecoderRegistry.count = 0;
  }

  TestDecoder decoders_[3];
  std::string path_;
  std::vector<uint8_t> contents_;
};

TEST_F(DecoderRegistryTest, NothingRegistered) {
  int before = OpenDescriptorCount();
  EXPECT_EQ(DecoderOpen(path_.c_str(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(OpenDescriptorCount(), before) << "file mode must close the stream it opened";
  EXPECT_EQ(DecoderOpen(nullptr, contents_.data(), contents_.size(), 0), nullptr);
}

TEST_F(DecoderRegistryTest, MissingOrEmptyPathAsksNoDecoder) {
  decoders_[0].accept = true;
  DecoderRegister(&decoders_[0].ops);
  std::string missing = testdata::TempPath(".none");
  EXPECT_EQ(DecoderOpen(missing.c_str(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(DecoderOpen("", nullptr, 0, 0), nullptr);
  EXPECT_TRUE(decoders_[0].calls.empty());
}

TEST_F(DecoderRegistryTest, EveryDecoderSeesTheStreamFromByteZero) {
  decoders_[2].accept = true;
  for (auto& d : decoders_) DecoderRegister(&d.ops);
  int before = OpenDescriptorCount();
  // 0x5A is passed on unchanged to every decoder's open.
  DecoderHandle* handle = DecoderOpen(path_.c_str(), nullptr, 0, 0x5A);
  ASSERT_NE(handle, nullptr);
  for (auto& d : decoders_) {
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0].position, 0);
    EXPECT_EQ(d.calls[0].first_byte, 'O');
    EXPECT_EQ(d.calls[0].base, nullptr);
    EXPECT_EQ(d.calls[0].size, 0u);
    EXPECT_EQ(d.calls[0].flags, 0x5Au);
  }
  EXPECT_EQ(handle->ops, &decoders_[2].ops);
  EXPECT_NE(handle->file, nullptr);
  EXPECT_EQ(handle->file, reinterpret_cast<TestHandle*>(handle)->seen_file);
  // The stream stays open inside the handle until DecoderClose, one descriptor more than before.
  EXPECT_EQ(OpenDescriptorCount(), before + 1);
  EXPECT_EQ(DecoderClose(handle), 42);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(DecoderRegistryTest, AllRefuseInFileModeClosesTheStream) {
  for (auto& d : decoders_) DecoderRegister(&d.ops);
  int before = OpenDescriptorCount();
  EXPECT_EQ(DecoderOpen(path_.c_str(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(OpenDescriptorCount(), before);
  for (auto& d : decoders_) EXPECT_EQ(d.calls.size(), 1u);
}

TEST_F(DecoderRegistryTest, FirstRegisteredWins) {
  decoders_[0].accept = true;
  decoders_[1].accept = true;
  // Registered in the opposite order to their indices: the first registered, not the lowest index,
  // must win, and decoders_[0] is never asked.
  DecoderRegister(&decoders_[1].ops);
  DecoderRegister(&decoders_[0].ops);

  DecoderHandle* handle = DecoderOpen(nullptr, contents_.data(), 21, 9);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->ops, &decoders_[1].ops);
  EXPECT_EQ(handle->file, nullptr);
  ASSERT_EQ(decoders_[1].calls.size(), 1u);
  EXPECT_EQ(decoders_[1].calls[0].file, nullptr);
  EXPECT_EQ(decoders_[1].calls[0].base, contents_.data());
  EXPECT_EQ(decoders_[1].calls[0].size, 21u);
  EXPECT_EQ(decoders_[1].calls[0].flags, 9u);
  EXPECT_TRUE(decoders_[0].calls.empty());
  DecoderClose(handle);

  handle = DecoderOpen(path_.c_str(), nullptr, 0, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->ops, &decoders_[1].ops);
  EXPECT_TRUE(decoders_[0].calls.empty());
  DecoderClose(handle);
}

TEST_F(DecoderRegistryTest, DispatchPassesArgumentsAndReturnsTheSlotResult) {
  decoders_[0].accept = true;
  EXPECT_EQ(DecoderRegister(&decoders_[0].ops), &decoders_[0].ops);
  DecoderHandle* handle = DecoderOpen(nullptr, contents_.data(), contents_.size(), 0);
  ASSERT_NE(handle, nullptr);
  char buffer[8];
  EXPECT_EQ(DecoderRead(handle, buffer, 1000, 0, 0xFFFFFFFFu), 997);
  EXPECT_EQ(last_read.handle, handle);
  EXPECT_EQ(last_read.buffer, buffer);
  EXPECT_EQ(last_read.bytes, 1000);
  EXPECT_EQ(last_read.reserved, 0);
  EXPECT_EQ(last_read.flags, 0xFFFFFFFFu);
  EXPECT_EQ(DecoderRewind(handle), -7);
  EXPECT_EQ(DecoderChannels(handle), 5);
  EXPECT_EQ(DecoderLength(handle), 123456);
  EXPECT_EQ(DecoderRate(handle), 32000);
  EXPECT_EQ(DecoderClose(handle), 42);
}

TEST_F(DecoderRegistryTest, RegisteringBeyondCapacityKeepsTheTableIntact) {
  // Five registrations past capacity, cycling through the three tables; count stops at
  // MAX_DECODERS and the last slot still holds the table put there by registration MAX_DECODERS -
  // 1.
  for (int i = 0; i < MAX_DECODERS + 5; ++i) DecoderRegister(&decoders_[i % 3].ops);
  EXPECT_EQ(DecoderRegistry.count, MAX_DECODERS);
  EXPECT_EQ(DecoderRegistry.tables[MAX_DECODERS - 1], &decoders_[(MAX_DECODERS - 1) % 3].ops);
}

}  // namespace
