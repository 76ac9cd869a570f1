/*
 * Records every picture shown, with its time and mean brightness, for tools and tests, and keeps
 * the last overlay and the last bitmap. A TOverlay shows either its own black-filled planes or
 * planes borrowed from a picture kept alive by a shared keeper. WritablePlane copies borrowed
 * planes into the overlay's own before handing one out. TOffscreenSurface guards all its state
 * with one mutex. For a borrowed overlay it holds the keeper and plane pointers and copies the
 * planes only when LastOverlay is called; otherwise it copies the planes at once.
 */
#include "component/DisplaySurface.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvo {

namespace {

// Odd or negative sizes would leave a chroma sample half outside the picture.
int EvenSize(int size) { return std::max(size, 0) & ~1; }

// Records kept before the oldest half is dropped; a long run keeps its memory bounded.
constexpr size_t kMaxShownRecords = 16384;

// The sum of `size` bytes; sixteen at a time where the processor adds them in one step, as every
// shown picture is summed.
uint64_t ByteSum(const uint8_t* bytes, size_t size) {
  uint64_t sum = 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Subtracting zero with _mm_sad_epu8 sums each 8-byte half of a block into one 64-bit lane. For
  // size 20, one 16-byte block goes through this path and 4 bytes are left for the scalar loop.
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(block, zero));
  }
  // Adds the low and high 64-bit lanes together.
  sum = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
        static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  // Adds the leftover tail bytes, or every byte when SSE2 is not available.
  for (; i < size; ++i) sum += bytes[i];
  return sum;
}

// A plane as rows of its width, whatever the pitch of its source.
void CopyPlane(const uint8_t* source, int pitch, int width, int height, std::vector<uint8_t>& plane) {
  // The plane is packed at `width` bytes per row, so any padding in the source pitch is dropped.
  plane.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(plane.data() + static_cast<size_t>(y) * width,
                source + static_cast<ptrdiff_t>(y) * pitch, static_cast<size_t>(width));
  }
}

}  // namespace

// For example, 7x5 becomes 6x4 and -3 becomes 0, so both chroma sizes divide exactly.
TOverlay::TOverlay(int width, int height) : width_(EvenSize(width)), height_(EvenSize(height)) {
  // Black in studio range: Y 16, neutral chroma.
  planes_[0].assign(static_cast<size_t>(width_) * height_, 16);
  // Chroma is half size in each dimension: a 640x480 overlay gets 320x240 U and V planes.
  planes_[1].assign(static_cast<size_t>(width_ / 2) * (height_ / 2), 128);
  planes_[2].assign(static_cast<size_t>(width_ / 2) * (height_ / 2), 128);
  ShowOwn();
}

void TOverlay::ShowOwn() {
  for (int i = 0; i < 3; ++i) {
    shown_[i] = planes_[i].data();
    pitches_[i] = i == 0 ? width_ : width_ / 2;
  }
  // Dropping the keeper lets the borrowed picture be released.
  keeper_.reset();
}

void TOverlay::Show(const uint8_t* const planes[3], const int pitches[3],
                    std::shared_ptr<const void> keeper) {
  for (int i = 0; i < 3; ++i) {
    shown_[i] = planes[i];
    pitches_[i] = pitches[i];
  }
  keeper_ = std::move(keeper);
}

uint8_t* TOverlay::WritablePlane(int i) {
  // Runs only while borrowed planes are shown. All three planes are copied, not just plane i, so
  // the overlay never mixes its own and borrowed planes. Later calls return at once.
  if (keeper_) {
    for (int p = 0; p < 3; ++p) {
      const int width = p == 0 ? width_ : width_ / 2;
      const int height = p == 0 ? height_ : height_ / 2;
      for (int y = 0; y < height; ++y) {
        std::memcpy(planes_[p].data() + static_cast<size_t>(y) * width,
                    shown_[p] + static_cast<ptrdiff_t>(y) * pitches_[p], static_cast<size_t>(width));
      }
    }
    ShowOwn();
  }
  return planes_[i].data();
}

bool TOffscreenSurface::SetVideoMode(int width, int height) {
  // A zero or negative size is rejected and leaves the current mode unchanged.
  if (width <= 0 || height <= 0) return false;
  std::lock_guard<std::mutex> guard(lock_);
  width_ = width;
  height_ = height;
  return true;
}

int TOffscreenSurface::Width() const {
  std::lock_guard<std::mutex> guard(lock_);
  return width_;
}

int TOffscreenSurface::Height() const {
  std::lock_guard<std::mutex> guard(lock_);
  return height_;
}

void TOffscreenSurface::DisplayOverlay(const TOverlay& overlay, const TRect& area) {
  TShown shown;
  shown.Time = Clock::now();
  shown.Overlay = true;
  shown.Area = area;
  const int width = overlay.Width();
  const int height = overlay.Height();
  if (width > 0 && height > 0) {
    // The sum is taken before the lock and covers only `width` bytes of each row, so pitch padding
    // is not counted.
    uint64_t sum = 0;
    for (int y = 0; y < height; ++y) {
      sum += ByteSum(overlay.Plane(0) + static_cast<ptrdiff_t>(y) * overlay.Pitch(0),
                     static_cast<size_t>(width));
    }
    shown.MeanLuma = static_cast<double>(sum) / (static_cast<double>(width) * height);
  }

  std::lock_guard<std::mutex> guard(lock_);
  overlayWidth_ = width;
  overlayHeight_ = height;
  overlayKeeper_ = overlay.Keeper();
  for (int i = 0; i < 3; ++i) {
    // The pointers stay valid because overlayKeeper_ holds the picture alive. Clearing the copied
    // plane frees memory from an earlier overlay.
    if (overlayKeeper_) {
      // A picture nobody draws on any more: held, and copied only when asked for.
      keptPlanes_[i] = overlay.Plane(i);
      keptPitches_[i] = overlay.Pitch(i);
      overlayPlanes_[i].clear();
    } else {
      CopyPlane(overlay.Plane(i), overlay.Pitch(i), i == 0 ? width : width / 2,
                i == 0 ? height : height / 2, overlayPlanes_[i]);
    }
  }
  Record(shown);
}

void TOffscreenSurface::DisplayBitmap(const TBitmap& bitmap) {
  TShown shown;
  shown.Time = Clock::now();
  shown.Overlay = false;
  shown.Area = TRect{0, 0, bitmap.Width(), bitmap.Height()};
  if (!bitmap.Empty()) {
    uint64_t sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      // Reads 3 bytes per pixel, and offset 1 is the green byte of each pixel.
      for (int x = 0; x < bitmap.Width(); ++x) sum += row[x * 3 + 1];
    }
    shown.MeanLuma = static_cast<double>(sum) /
                     (static_cast<double>(bitmap.Width()) * bitmap.Height());
  }

  std::lock_guard<std::mutex> guard(lock_);
  bitmap_.Assign(bitmap);
  Record(shown);
}

void TOffscreenSurface::Record(const TShown& shown) {
  // At 16384 records the oldest 8192 are erased, so between 8192 and 16384 are kept. shownCount_
  // still counts every call.
  if (shown_.size() >= kMaxShownRecords)
    shown_.erase(shown_.begin(), shown_.begin() + kMaxShownRecords / 2);
  shown_.push_back(shown);
  ++shownCount_;
}

std::vector<TOffscreenSurface::TShown> TOffscreenSurface::Shown() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shown_;
}

size_t TOffscreenSurface::ShownCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return shownCount_;
}

bool TOffscreenSurface::LastOverlay(int& width, int& height, std::vector<uint8_t> planes[3]) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns false before any overlay, after Clear, or when the last overlay had zero size.
  if (overlayWidth_ == 0 || overlayHeight_ == 0) return false;
  width = overlayWidth_;
  height = overlayHeight_;
  for (int i = 0; i < 3; ++i) {
    if (overlayKeeper_) {
      // A borrowed picture is copied only here, under the lock, at 4:2:0 plane sizes.
      CopyPlane(keptPlanes_[i], keptPitches_[i], i == 0 ? width : width / 2,
                i == 0 ? height : height / 2, planes[i]);
    } else {
      planes[i] = overlayPlanes_[i];
    }
  }
  return true;
}

void TOffscreenSurface::LastBitmap(TBitmap& bitmap) const {
  std::lock_guard<std::mutex> guard(lock_);
  bitmap.Assign(bitmap_);
}

void TOffscreenSurface::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  shown_.clear();
  shownCount_ = 0;
  overlayWidth_ = 0;
  overlayHeight_ = 0;
  for (auto& plane : overlayPlanes_) plane.clear();
  overlayKeeper_.reset();
  // width_ and height_ are left as they are, so the video mode survives Clear.
  bitmap_.SetSize(0, 0);
}

}  // namespace orvo
