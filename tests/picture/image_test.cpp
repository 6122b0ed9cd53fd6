// Picture buffers: geometry, defaults, flags, user data, colour key.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "picture/image.h"
#include "picture/mbinfo.h"
#include "picture/plane_memory.h"
#include "support/support.h"

using tsupport::TraceCapture;

TEST(Image, GeometryAndInitialContents) {
  {
    TraceCapture cap;
    // A 4:4:4 request is logged and falls back to 4:2:0, so 720x480 gets 360x240 chroma planes.
    Image img(720, 480, 3, 0);
    EXPECT_TRUE(cap.contains("ERROR (Image::ctor): 444 has NOT implemented yet!"));
    EXPECT_TRUE(cap.contains("\treset to 420"));
    EXPECT_EQ(img.chroma_format, 1);
    EXPECT_EQ(img.c_width(), 360);
    EXPECT_EQ(img.c_height(), 240);
  }
  // The 240 display lines are padded to 256, so Cb starts 352*256 = 90112 bytes after Y, and each
  // chroma plane is 176*128 = 22528 bytes, with Cr directly behind Cb.
  Image img(352, 240, 1, 1);
  EXPECT_EQ(img.padded_width, 352);
  EXPECT_EQ(img.padded_height, 256);
  EXPECT_EQ(img.display_width, 352);
  EXPECT_EQ(img.display_height, 240);
  ASSERT_TRUE(img.get_y());
  EXPECT_EQ(img.get_u(), img.get_y() + 90112);
  EXPECT_EQ(img.get_v(), img.get_u() + 22528);
  for (size_t i = 0; i < 90112; ++i) ASSERT_EQ(img.get_y()[i], 0);
  // Cb and Cr are contiguous, so one loop over 2 * 22528 bytes checks that both are filled with
  // 128.
  for (size_t i = 0; i < 2 * 22528; ++i) ASSERT_EQ(img.get_u()[i], 128);
  const YuvPlanes p = img.planes();
  // Strides follow the padded width, while width and height report the display size.
  EXPECT_EQ(p.y_stride, 352);
  EXPECT_EQ(p.c_stride, 176);
  EXPECT_EQ(p.width, 352);
  EXPECT_EQ(p.height, 240);

  // 4:2:2 keeps full chroma height: each chroma plane is 360*576 = 207360 bytes, so Cr begins
  // after Y (414720) plus Cb.
  Image i422(720, 576, 2, 0);
  EXPECT_EQ(i422.c_height(), 576);
  EXPECT_EQ(i422.c_size(), 720u * 576 / 2);
  EXPECT_EQ(i422.cr_offset(), 720u * 576 + 720u * 576 / 2);

  TraceCapture cap;
  // An invalid size is logged and replaced by 16x16, with the field and structure defaults checked
  // below.
  Image small(0, -5, 1, 0);
  EXPECT_TRUE(cap.contains("ERROR (Image::init): wd = 0, ht = -5"));
  EXPECT_EQ(small.display_width, 16);
  EXPECT_EQ(small.display_height, 16);
  EXPECT_EQ(small.field_count, 2);
  EXPECT_EQ(small.progressive_frame, 1);
  EXPECT_EQ(small.picture_structure, 3);
}

// A 1080-line buffer is past the size that takes its own huge-page-aligned
// mapping; re-sizing goes between that and the heap in both directions.
TEST(Image, LargeBuffersClearedAcrossResizes) {
  // Samples every 4093rd byte plus the last byte of each region, and expects the final 32 bytes of
  // the whole buffer to read 0, so the buffer runs past the Cr plane with a zeroed tail.
  auto check = [](const Image& img) {
    ASSERT_TRUE(img.get_y());
    const uint8_t* y = img.get_y();
    for (size_t i = 0; i < img.y_size(); i += 4093) ASSERT_EQ(y[i], 0) << i;
    EXPECT_EQ(y[img.y_size() - 1], 0);
    const uint8_t* c = img.get_u();
    for (size_t i = 0; i < 2 * img.c_size(); i += 4093) ASSERT_EQ(c[i], 128) << i;
    EXPECT_EQ(c[2 * img.c_size() - 1], 128);
    for (size_t i = 0; i < 32; ++i) ASSERT_EQ(img.get_y()[img.buffer_size() - 32 + i], 0);
  };
  Image img(1920, 1080, 2, 1);
  check(img);
  // Filling the whole buffer with 77 makes each following init prove that it clears reused memory
  // itself.
  std::memset(img.get_y(), 77, img.buffer_size());
  img.init(352, 288, 0);
  check(img);
  img.init(1920, 1080, 0);
  check(img);
  std::memset(img.get_y(), 77, img.buffer_size());
  img.init(3840, 2160, 0);
  check(img);
}

// SD pictures share huge-page chunks: three frames in one chunk, a reused
// buffer as clean as a fresh one, and no chunk left once all are gone.
TEST(Image, PooledSdBuffersShareChunksAndComeBackClean) {
  // Chunk counts are compared against this starting value, so chunks held elsewhere in the process
  // do not matter.
  const int before = planes_pool_chunks();
  {
    std::vector<std::unique_ptr<Image>> frames;
    for (int k = 0; k < 3; ++k) frames.push_back(std::make_unique<Image>(720, 576, 1, 1));
    EXPECT_LE(planes_pool_chunks(), before + 1);
    // Every pair of buffers must be disjoint: one range ends at or before the other begins.
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b) {
        const uint8_t* pa = frames[a]->get_y();
        const uint8_t* pb = frames[b]->get_y();
        EXPECT_TRUE(pa + frames[a]->buffer_size() <= pb || pb + frames[b]->buffer_size() <= pa) << a << b;
      }
    for (auto& f : frames) std::memset(f->get_y(), 77, f->buffer_size());
    frames[1].reset();
    // The reallocation is checked over every byte, not sampled, because the reused memory was
    // filled with 77.
    frames[1] = std::make_unique<Image>(720, 576, 1, 1);  // takes the freed buffer back
    const Image& img = *frames[1];
    for (size_t i = 0; i < img.y_size(); ++i) ASSERT_EQ(img.get_y()[i], 0) << i;
    for (size_t i = 0; i < 2 * img.c_size(); ++i) ASSERT_EQ(img.get_u()[i], 128) << i;
    for (size_t i = 0; i < 32; ++i) ASSERT_EQ(img.get_y()[img.buffer_size() - 32 + i], 0);
    // a smaller picture in the same chunk, and a resize of a pooled one
    Image half(360, 288, 1, 0);
    // Resizing a pooled image in place must still clear up to the last Y byte and the last Cr
    // byte.
    frames[2]->init(704, 480, 0);
    EXPECT_EQ(frames[2]->get_y()[frames[2]->y_size() - 1], 0);
    EXPECT_EQ(frames[2]->get_v()[frames[2]->c_size() - 1], 128);
  }
  // Leaving the scope destroys every image, and the chunk count must fall back to its starting
  // value.
  EXPECT_EQ(planes_pool_chunks(), before);
}

// A decoder that holds one frame at a time gets the emptied chunk back, as
// clean as fresh memory, and holds no chunk of its own after use.
TEST(Image, EmptiedChunkIsReusedClean) {
  const int before = planes_pool_chunks();
  // Repeating the rounds means a chunk emptied in one round is handed out again in the next.
  for (int round = 0; round < 3; ++round) {
    auto a = std::make_unique<Image>(720, 576, 1, 1);
    auto b = std::make_unique<Image>(704, 576, 1, 1);  // carved behind a
    for (const Image* img : {a.get(), b.get()}) {
      for (size_t i = 0; i < img->y_size(); i += 509) ASSERT_EQ(img->get_y()[i], 0) << round << " " << i;
      for (size_t i = 0; i < 2 * img->c_size(); i += 509) ASSERT_EQ(img->get_u()[i], 128) << round << " " << i;
      ASSERT_EQ(img->get_y()[img->buffer_size() - 1], 0) << round;
    }
    std::memset(a->get_y(), 77, a->buffer_size());
    std::memset(b->get_y(), 77, b->buffer_size());
    // Freeing in reverse order of allocation empties the chunk completely before the count is
    // checked.
    b.reset();
    a.reset();
    EXPECT_EQ(planes_pool_chunks(), before) << round;
  }
}

// Threads sharing the pool each get clean buffers of their own.
TEST(Image, PooledBuffersAcrossThreads) {
  const int before = planes_pool_chunks();
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&bad, t] {
      for (int i = 0; i < 20; ++i) {
        // Widths alternate between 720 and 704, so consecutive buffers in a thread differ in size.
        Image img(720 - 16 * (i % 2), 576, 1, 0);
        const size_t n = img.buffer_size();
        if (img.get_y()[0] != 0 || img.get_y()[img.y_size() - 1] != 0 || img.get_u()[0] != 128 ||
            img.get_v()[img.c_size() - 1] != 128 || img.get_y()[n - 1] != 0)
          ++bad;
        // Each thread fills its buffer with its own value, so a buffer shared or handed out
        // uncleared shows up as a nonzero check in some thread.
        std::memset(img.get_y(), 60 + t, n);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(planes_pool_chunks(), before);
}

TEST(Image, PictureFlagsAreValidated) {
  Image img(64, 64, 1, 0);
  TraceCapture cap;
  // A field count of 7 is rejected with return value 1 and a dump of the inputs, and the stored
  // field count stays at 2.
  EXPECT_EQ(img.set_picture_header_flags(7, 0, 0, 1, 3), 1);
  EXPECT_TRUE(cap.contains("ERROR (IMAGE::set_picture_header_flags): invalid input(s)"));
  EXPECT_TRUE(cap.contains("field_count                    = 7"));
  EXPECT_EQ(img.field_count, 2);
  EXPECT_EQ(img.set_picture_header_flags(3, 1, 1, 0, 3), 0);
  EXPECT_EQ(img.field_count, 3);
  EXPECT_EQ(img.repeat_first_field, 1);
  // Rejected calls leave the values from the last accepted call in place.
  EXPECT_EQ(img.set_picture_header_flags(2, 0, 2, 0, 3), 1);
  EXPECT_EQ(img.set_picture_header_flags(2, 0, 0, 0, 4), 1);
  EXPECT_EQ(img.top_field_first, 1);
}

TEST(Image, UserDataBlocks) {
  Image img(16, 16, 1, 0);
  const uint8_t long_data[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  // The block is zeroed for at least 8 bytes beyond the 20 data bytes.
  img.set_user_data(long_data, 20);
  uint8_t* block = img.user_data;
  ASSERT_TRUE(block);
  EXPECT_EQ(img.user_data_length, 20);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[20 + i], 0);  // zeroed tail
  // Shorter data reuses the same block; it starts at long_data[5], whose value is 6.
  img.set_user_data(long_data + 5, 4);
  EXPECT_EQ(img.user_data, block);  // shorter data keeps the block
  EXPECT_EQ(img.user_data_length, 4);
  EXPECT_EQ(img.user_data[0], 6);
  // Null data clears both pointer and length, even though a length of 4 is passed.
  img.set_user_data(nullptr, 4);
  EXPECT_EQ(img.user_data, nullptr);
  EXPECT_EQ(img.user_data_length, 0);

  Image other(16, 16, 1, 0);
  img.set_gop_user_data(long_data, 3);
  img.picture_coding_type = PictureType::P;
  img.size_mode = 1;
  // copy_flags carries GOP user data, coding type and size_mode to the other image.
  other.copy_flags(img);
  EXPECT_EQ(other.gop_user_data_length, 3);
  EXPECT_EQ(other.gop_user_data[2], 3);
  EXPECT_EQ(other.picture_coding_type, PictureType::P);
  EXPECT_EQ(other.size_mode, 1);
}

TEST(Image, ColorKey) {
  Image black(64, 32, 1, 0);
  // The key packs Y << 16 | Cb << 8 | Cr; a fresh black picture gives 0 << 16 | 128 << 8 | 128 =
  // 0x8080.
  EXPECT_EQ(black.get_color_key(0.368, 5), 0x8080);
  Image uni(64, 32, 1, 0);
  std::memset(uni.get_y(), 200, uni.y_size());
  std::memset(uni.get_u(), 90, uni.c_size());
  std::memset(uni.get_v(), 60, uni.c_size());
  EXPECT_EQ(uni.get_color_key(0.368, 5), (200 << 16) | (90 << 8) | 60);
  // Ties go to the lowest value; a key below the ratio means no key.
  Image half(64, 32, 1, 0);
  // Half the luma is 50 and half is 40, an exact tie that the lower value 40 wins.
  std::memset(half.get_y(), 50, half.y_size() / 2);
  std::memset(half.get_y() + half.y_size() / 2, 40, half.y_size() / 2);
  EXPECT_EQ(half.get_color_key(0.0, 0) >> 16, 40);
  // Neither value covers 90 % of the picture, so the no-key value 0x8080 comes back.
  EXPECT_EQ(half.get_color_key(0.9, 2), 0x8080);
  // The padding around a smaller picture is painted with the key.
  Image padded(50, 30, 1, 0);
  std::memset(padded.get_y(), 200, padded.y_size());
  std::memset(padded.get_u(), 90, padded.c_size());
  std::memset(padded.get_v(), 60, padded.c_size());
  padded.get_y()[0] = 1;  // top-left corner lies in the border
  // Computing the key repaints the border around the 50x30 picture, overwriting the 1 at the
  // corner with key luma 200.
  padded.get_color_key(0.368, 5);
  EXPECT_EQ(padded.get_y()[0], 200);
  TraceCapture cap;
  Image broken(16, 16, 1, 0);
  // With its buffers reset, the image makes get_color_key return 0 and log an error.
  broken.reset_buffers();
  EXPECT_EQ(broken.get_color_key(0.368, 5), 0);
  EXPECT_TRUE(cap.contains("Image::get_color_key (ERROR): not initialized"));
}

TEST(MBInfo, SettersAndResets) {
  MBInfo prev, cur;
  prev.mb_type = 0xff;
  prev.motion_type = 2;
  for (int i = 0; i < 14; ++i) prev.mv[i] = i + 1;
  prev.values[3] = 9;
  cur.mb_number = 42;
  // Only the first four motion vectors are copied (mv[4] stays 0), values carry over, mb_type
  // becomes 13 and valid becomes 1.
  cur.set_from_mpeg1_mb(&prev);
  EXPECT_EQ(cur.mb_type, 13);
  EXPECT_EQ(cur.mv[3], 4);
  EXPECT_EQ(cur.mv[4], 0);
  EXPECT_EQ(cur.values[3], 9);
  EXPECT_EQ(cur.valid, 1);
  // The MPEG-2 variant copies all 14 motion vectors.
  cur.set_from_mpeg2_mb(&prev);
  EXPECT_EQ(cur.mv[13], 14);
  cur.quantiser_scale = 5;
  // reset_mpeg1 clears the copied vectors and valid but keeps mb_number; mv[4] then reads 5, the
  // quantiser scale set just before.
  cur.reset_mpeg1();
  EXPECT_EQ(cur.mv[3], 0);
  EXPECT_EQ(cur.mv[4], 5);
  EXPECT_EQ(cur.valid, 0);
  EXPECT_EQ(cur.mb_number, 42);
  cur.activity = 3.5;
  // A full reset clears all vectors and activity, and mb_number still survives.
  cur.reset();
  EXPECT_EQ(cur.mv[13], 0);
  EXPECT_EQ(cur.activity, 0.0);
  EXPECT_EQ(cur.mb_number, 42);
  MBInfo copy;
  copy.assign(prev);
  EXPECT_EQ(copy.mb_type, 0xff);
}
