/*
 * Compresses dump data on its way to a stdio stream, and copies a stream of unknown format back
 * out as plain bytes. A caller gets an encoder from MakeEncoder, passes the data through Write in
 * pieces and then calls Finish once, because the end of a zstd or gzip stream is written only
 * there. CopyDecompressed reads one chunk, picks the decoder by its first bytes and hands the
 * chunk on, so the input need not be seekable. The stdio streams are neither closed nor flushed
 * here.
 */
#include "compression.hpp"

#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrin::dump {
namespace {

constexpr std::size_t kChunk = 1 << 17;
constexpr std::string_view kZstdMagic = "\x28\xB5\x2F\xFD";
constexpr std::string_view kGzipMagic = "\x1F\x8B";
constexpr int kZstdLevel = 3;         // zstd's default: fast, and smaller than gzip's best
constexpr int kGzipWindow = 15 + 16;  // the largest window, with a gzip header and trailer
// 32 added to the window bits makes zlib detect by itself whether a gzip or a zlib header follows.
constexpr int kAnyZlibHeader = 15 + 32;

// A short write is a failure, with the reason taken from errno. An empty piece succeeds without
// calling fwrite, so its pointer may be null.
bool WriteAll(std::FILE* out, const void* data, std::size_t size, std::string& error) {
  if (size == 0 || std::fwrite(data, 1, size, out) == size) return true;
  error = std::strerror(errno);
  return false;
}

class PlainEncoder final : public Encoder {
 public:
  explicit PlainEncoder(std::FILE* out) : out_(out) {}
  bool Write(std::string_view data, std::string& error) override {
    return WriteAll(out_, data.data(), data.size(), error);
  }
  bool Finish(std::string&) override { return true; }

 private:
  std::FILE* out_;
};

class ZstdEncoder final : public Encoder {
 public:
  explicit ZstdEncoder(std::FILE* out) : out_(out), stream_(ZSTD_createCStream()), buffer_(kChunk) {
    ZSTD_CCtx_setParameter(stream_.get(), ZSTD_c_compressionLevel, kZstdLevel);
  }
  bool Write(std::string_view data, std::string& error) override {
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    // Step may return with input left over, when zstd did not fill the output buffer; pos shows
    // how far it got.
    while (in.pos < in.size)
      if (!Step(in, ZSTD_e_continue, error)) return false;
    return true;
  }
  bool Finish(std::string& error) override {
    // With no new input, ZSTD_e_end makes zstd write what it still holds and close the frame.
    ZSTD_inBuffer in{nullptr, 0, 0};
    return Step(in, ZSTD_e_end, error);
  }

 private:
  // Compresses what `in` holds and writes the output; with ZSTD_e_end until the frame is ended.
  bool Step(ZSTD_inBuffer& in, ZSTD_EndDirective directive, std::string& error) {
    for (;;) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      const std::size_t left = ZSTD_compressStream2(stream_.get(), &out, &in, directive);
      if (ZSTD_isError(left)) {
        error = ZSTD_getErrorName(left);
        return false;
      }
      if (!WriteAll(out_, buffer_.data(), out.pos, error)) return false;
      // Ending is complete only at 0. Otherwise a full buffer with input left means another round,
      // and anything else goes back to Write.
      if (directive == ZSTD_e_end ? left == 0 : in.pos == in.size || out.pos < out.size)
        return true;
    }
  }

  struct Free {
    void operator()(ZSTD_CStream* stream) const { ZSTD_freeCStream(stream); }
  };
  std::FILE* out_;
  std::unique_ptr<ZSTD_CStream, Free> stream_;
  std::vector<char> buffer_;
};

class GzipEncoder final : public Encoder {
 public:
  explicit GzipEncoder(std::FILE* out) : out_(out), buffer_(kChunk) {
    deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY);
  }
  ~GzipEncoder() override { deflateEnd(&stream_); }
  // A copy would share zlib's state through the pointer in stream_, and both destructors would
  // release it.
  GzipEncoder(const GzipEncoder&) = delete;
  GzipEncoder& operator=(const GzipEncoder&) = delete;

  bool Write(std::string_view data, std::string& error) override {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    return Step(Z_NO_FLUSH, error);
  }
  bool Finish(std::string& error) override { return Step(Z_FINISH, error); }

 private:
  bool Step(int flush, std::string& error) {
    int status = Z_OK;
    // A buffer filled to the last byte may mean that more output waits, so the loop goes round
    // again; with Z_FINISH it also goes on until the trailer is out. Z_BUF_ERROR is no failure
    // here: after an exactly filled buffer the next call may find nothing to do.
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) {
        error = "gzip compression failed";
        return false;
      }
      if (!WriteAll(out_, buffer_.data(), buffer_.size() - stream_.avail_out, error)) return false;
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    return true;
  }

  std::FILE* out_;
  // Zeroed before deflateInit2 reads it: null allocator fields make zlib use its default
  // allocator.
  z_stream stream_{};
  std::vector<char> buffer_;
};

// fread returns a short count at the end of the file and on an error alike; ferror tells them
// apart. Call this right after the read, while errno still belongs to it.
bool ReadError(std::FILE* in, std::string& error) {
  if (!std::ferror(in)) return false;
  error = std::strerror(errno);
  return true;
}

bool CopyZstd(std::FILE* in, std::FILE* out, std::vector<char>& input, std::size_t have,
              std::string& error) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream(ZSTD_createDStream(),
                                                                    ZSTD_freeDStream);
  std::vector<char> output(ZSTD_DStreamOutSize());
  std::size_t left = 1;  // not 0 until a frame has ended
  for (;;) {
    ZSTD_inBuffer from{input.data(), have, 0};
    while (from.pos < from.size) {
      ZSTD_outBuffer to{output.data(), output.size(), 0};
      // 0 means that a frame is complete and written out. The next frame makes the result non-zero
      // again, so frames set end to end are copied as one, and left shows at the end whether the
      // data stopped inside a frame.
      left = ZSTD_decompressStream(stream.get(), &to, &from);
      if (ZSTD_isError(left)) {
        error = std::string("damaged zstd data: ") + ZSTD_getErrorName(left);
        return false;
      }
      if (!WriteAll(out, output.data(), to.pos, error)) return false;
    }
    have = std::fread(input.data(), 1, input.size(), in);
    if (ReadError(in, error)) return false;
    if (have == 0) break;
  }
  if (left != 0) error = "the zstd data is cut short";
  return left == 0;
}

// Works like CopyZstd, but the zlib state has to be released by hand: once inflateInit2 has
// succeeded, errors leave the loops through `ok` and reach inflateEnd instead of returning at
// once.
bool CopyGzip(std::FILE* in, std::FILE* out, std::vector<char>& input, std::size_t have,
              std::string& error) {
  z_stream stream{};
  if (inflateInit2(&stream, kAnyZlibHeader) != Z_OK) {
    error = "gzip decompression could not start";
    return false;
  }
  std::vector<char> output(kChunk);
  int status = Z_OK;
  bool ok = true;
  while (ok && have > 0) {
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(have);
    while (ok && stream.avail_in > 0) {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        error = std::string("damaged gzip data: ") + (stream.msg ? stream.msg : "");
        ok = false;
      } else {
        ok = WriteAll(out, output.data(), output.size() - stream.avail_out, error);
      }
      // A file of several gzip members (as `cat a.gz b.gz` makes) reads as one.
      if (ok && status == Z_STREAM_END) inflateReset(&stream);
    }
    if (!ok) break;
    have = std::fread(input.data(), 1, input.size(), in);
    ok = !ReadError(in, error);
  }
  inflateEnd(&stream);
  // inflateReset does not touch status, so input that ends exactly with a member leaves
  // Z_STREAM_END here, and input that stops inside one leaves another value.
  if (ok && status != Z_STREAM_END) {
    error = "the gzip data is cut short";
    ok = false;
  }
  return ok;
}

}  // namespace

bool ParseCompression(std::string_view name, Compression& compression) {
  if (name == "zstd") {
    compression = Compression::kZstd;
  } else if (name == "gzip") {
    compression = Compression::kGzip;
  } else if (name == "none") {
    compression = Compression::kNone;
  } else {
    return false;
  }
  return true;
}

Compression RecognisedCompression(std::string_view head) {
  if (head.starts_with(kZstdMagic)) return Compression::kZstd;
  if (head.starts_with(kGzipMagic)) return Compression::kGzip;
  return Compression::kNone;
}

std::unique_ptr<Encoder> MakeEncoder(Compression compression, std::FILE* out) {
  switch (compression) {
    case Compression::kZstd:
      return std::make_unique<ZstdEncoder>(out);
    case Compression::kGzip:
      return std::make_unique<GzipEncoder>(out);
    case Compression::kNone:
      break;
  }
  return std::make_unique<PlainEncoder>(out);
}

bool CopyDecompressed(std::FILE* in, std::FILE* out, std::string& error) {
  std::vector<char> input(kChunk);
  const std::size_t have = std::fread(input.data(), 1, input.size(), in);
  if (ReadError(in, error)) return false;
  switch (RecognisedCompression(std::string_view(input.data(), have))) {
    case Compression::kZstd:
      return CopyZstd(in, out, input, have, error);
    case Compression::kGzip:
      return CopyGzip(in, out, input, have, error);
    case Compression::kNone:
      break;
  }
  // The chunk read to recognise the format is written first, then the rest. An empty input skips
  // the loop and is a success.
  for (std::size_t count = have; count > 0; count = std::fread(input.data(), 1, input.size(), in))
    if (!WriteAll(out, input.data(), count, error)) return false;
  return !ReadError(in, error);
}

}  // namespace kestrin::dump
