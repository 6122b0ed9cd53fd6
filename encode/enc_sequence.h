// A plain sequence driver: pictures in display order in, coded pictures in
// coded order out, GOPs of N pictures with M - 1 B pictures between
// references, open or closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "encode/encoder.h"
#include "picture/frame.h"

struct CodedPicture {
  const uint8_t* data = nullptr;
  size_t size = 0;      // bytes, stuffing included
  PictureType type = as_picture_type(0);  // 0 for the sequence end code
  bool is_end() const { return type == as_picture_type(0); }
  long long number = 0; // display number
  int bytes = 0;        // what encode_picture reported
};

// Planes and the coding buffer that sequences coded one after another
// hand on, so that coding a run again allocates nothing. Frames of another
// size than the next one asked for are dropped.
// Same planes: one frame's buffer can be copied whole into the other.
inline bool same_frame_shape(const Frame& a, const Frame& b) {
  return a.get_width() == b.get_width() && a.get_height() == b.get_height() && a.padded_width() == b.padded_width() &&
         a.padded_height() == b.padded_height() && a.chroma_format() == b.chroma_format();
}

struct SequenceScratch {
  std::vector<std::unique_ptr<Frame>> frames;
  std::vector<uint8_t> buffer;
};

class SequenceEncoder {
 public:
  // Receives every coded picture; false stops the run. `encoder.recon`
  // holds the picture's reconstruction during the call.
  using Sink = std::function<bool(const CodedPicture&)>;

  // With `scratch` the sequence takes its frames and coding buffer from it
  // and gives them back when destroyed; it must outlive the sequence.
  SequenceEncoder(Encoder& encoder, int n, int m, bool closed_gop, bool two_stage, Sink sink,
                  SequenceScratch* scratch = nullptr);
  ~SequenceEncoder();
  SequenceEncoder(const SequenceEncoder&) = delete;
  SequenceEncoder& operator=(const SequenceEncoder&) = delete;
  // Takes the next picture in display order (copied).
  bool push(const Frame& frame);
  // The same without the copy: `frame` came from blank() and holds the
  // picture and its picture information.
  bool push(std::unique_ptr<Frame> frame);
  // A frame shaped like `like` to fill and push, one handed back when there
  // is one; its pixels and picture information are left to the caller.
  std::unique_ptr<Frame> blank(const Frame& like);
  // Codes what is pending (a trailing picture without a later reference
  // becomes P) and emits the sequence end code when anything was coded.
  bool finish();
  long long pictures() const { return coded_; }
  // Before the first push: the pictures go on from `reference`, display
  // number `number` of an open GOP that began at display number 0 (its
  // coded bytes come from elsewhere), so that the first picture pushed is
  // predicted from it instead of opening a GOP of its own.
  bool continue_from(const Frame& reference, long long number);
  // Asked after the estimation of each P picture with the encoder's
  // decisions in `mbinfo`; true makes the picture the I picture of a new
  // GOP (a new scene), which the next pictures count from. With
  // examine_b the B pictures waiting before the new scene are looked at
  // first: the leading ones (up to two) that predict better from the old
  // scene than from the new are coded with the old scene (the second as a
  // P picture, the first as a forward-only B picture), and the new GOP is
  // closed.
  void set_scene_test(std::function<bool(const Encoder&)> test, bool examine_b = false) {
    scene_test_ = std::move(test);
    examine_b_ = examine_b;
  }

 private:
  std::unique_ptr<Frame> take(const Frame& f);
  // stage >= 0 codes the picture in one call at that stage, untested.
  bool code(Frame* cur, PictureType type, int distance, long long number, int stage = -1);
  // The waiting B pictures that still belong to the old scene (0..2), the
  // new scene starting at `scene`; the first one's decisions are saved.
  int old_scene_b(Frame* scene);
  // Codes the k old-scene B pictures and takes them off the queue.
  bool code_old_scene_b(int k);
  void take_reference(std::unique_ptr<Frame> f);
  // Codes `cur` (picture `number`, found to start a new scene) as the I
  // picture of a new GOP; *closed: the waiting B pictures are the new
  // GOP's and look back no further than its I picture.
  bool code_new_scene(Frame* cur, long long number, bool* closed);
  void start_gop(long long first_number, long long i_number);
  bool code_pending();
  // Codes the held first picture as the I picture of the first GOP, with
  // rate control told first how well `next` (the reference after it, null
  // when there is none) predicts from it.
  bool code_first(Frame* next);

  Encoder& enc_;
  int n_, m_;
  bool closed_, two_stage_;
  Sink sink_;
  std::function<bool(const Encoder&)> scene_test_;
  bool scene_cut_ = false;
  bool examine_b_ = false;
  long long gop_base_ = 0;       // display number of the I picture the GOP pattern counts from
  long long next_ = 0;           // display number of the next input
  long long gop_first_ = 0;      // display number of the current GOP's first picture
  long long coded_ = 0;
  std::vector<std::unique_ptr<Frame>> pending_;   // B pictures waiting for their reference
  std::vector<long long> pending_numbers_;
  std::unique_ptr<Frame> older_, newer_;           // the caller's reference pictures (search)
  std::unique_ptr<Frame> first_;                  // the first picture, held until the reference after it
  SequenceScratch own_;
  SequenceScratch* scratch_;
  std::vector<std::unique_ptr<Frame>>& spare_;
  std::vector<uint8_t>& buffer_;
};
