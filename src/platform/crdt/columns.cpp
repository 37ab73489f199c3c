/*
 * Encodes scalar values as a metadata word (length and type code) plus raw bytes, and decodes them
 * back. It also reads and writes column tables in which each column may be raw-DEFLATE compressed.
 * take_columns slices each column's bytes out of a Reader, inflates the compressed ones into
 * ColumnStorage, and points each Column at its inflated bytes. The largest compressed column of at
 * least 1 MiB is inflated on a worker thread while the caller's `alongside` task runs. Compression
 * prefers libdeflate, loaded at run time with dlopen, and falls back to zlib when the library or
 * any of its symbols is missing.
 */
#include "platform/crdt/detail/columns.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#ifdef ZARN_HAVE_LIBDEFLATE
#include <dlfcn.h>
#include <libdeflate.h>
#endif

namespace crdt::detail {
namespace {

zarn::Error err(std::string m) {
  return zarn::make_error(std::move(m));
}

// Length in the high bits, type code in the low four. For example, a 5-byte string gives (5 << 4)
// | Str.
std::uint64_t meta_of(ValType t, std::size_t len) {
  return (static_cast<std::uint64_t>(len) << 4) | static_cast<std::uint64_t>(t);
}

}  // namespace

// Returns the value's meta word. `raw` is swapped into the Writer so bytes are appended with no
// copy, then swapped back.
std::uint64_t encode_value(const Scalar& v, Bytes& raw) {
  // Written straight onto the end of `raw`: this runs once per op.
  Writer w;
  w.bytes().swap(raw);
  const std::size_t at = w.size();
  ValType t = ValType::Null;
  std::uint64_t code = 0;  // an unknown type's own code
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          t = ValType::Null;
        } else if constexpr (std::is_same_v<T, std::string>) {
          t = ValType::Str;
          w.raw(x.data(), x.size());
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          t = ValType::Leb;
          w.sleb(x);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          t = ValType::Uleb;
          w.uleb(x);
        } else if constexpr (std::is_same_v<T, double>) {
          t = ValType::F64;
          w.f64(x);
        } else if constexpr (std::is_same_v<T, bool>) {
          t = x ? ValType::True : ValType::False;
        } else if constexpr (std::is_same_v<T, Counter>) {
          t = ValType::Counter;
          w.sleb(x.value);
        } else if constexpr (std::is_same_v<T, Timestamp>) {
          t = ValType::Timestamp;
          w.sleb(x.millis);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          t = ValType::Bytes;
          w.raw(x.data(), x.size());
        } else {
          static_assert(std::is_same_v<T, UnknownScalar>);
          code = x.type_code & 0xf;
          w.raw(x.bytes.data(), x.bytes.size());
        }
      },
      v);
  // Only the bytes this value appended, measured from where `raw` ended.
  const std::size_t len = w.size() - at;
  w.bytes().swap(raw);
  // A nonzero unknown code replaces the type, so it round-trips through decode_value's default
  // case.
  if (code) return (static_cast<std::uint64_t>(len) << 4) | code;
  return meta_of(t, len);
}

void encode_value(const Scalar& v, std::vector<std::uint64_t>& meta, Bytes& raw) {
  meta.push_back(encode_value(v, raw));
}

// All `len` bytes are taken from `raw` whatever the type, so the reader stays aligned even for
// codes it does not know. `whole` rejects a value whose bytes are not all consumed, for example a
// uleb followed by a stray byte. Str and Bytes use every byte and need no such check.
zarn::Result<Scalar> decode_value(std::uint64_t meta, Reader& raw) {
  const std::uint64_t len = meta >> 4;
  CRDT_READ(bytes, raw.take(len));
  Reader r(bytes);
  auto whole = [&](auto v) -> zarn::Result<Scalar> {
    if (!r.done()) return err("value length does not match its content");
    return Scalar(std::move(v));
  };
  switch (static_cast<ValType>(meta & 0xf)) {
    case ValType::Null:
      return whole(Null{});
    case ValType::False:
      return whole(false);
    case ValType::True:
      return whole(true);
    case ValType::Uleb: {
      CRDT_READ(v, r.uleb());
      return whole(v);
    }
    case ValType::Leb: {
      CRDT_READ(v, r.sleb());
      return whole(v);
    }
    case ValType::F64: {
      if (len != 8) return err("a float value must have 8 bytes");
      CRDT_READ(v, r.f64());
      return whole(v);
    }
    case ValType::Str: {
      std::string s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!utf8_valid(s)) return err("string value is not valid UTF-8");
      return Scalar(std::move(s));
    }
    case ValType::Counter: {
      CRDT_READ(v, r.sleb());
      return whole(Counter{v});
    }
    case ValType::Timestamp: {
      CRDT_READ(v, r.sleb());
      return whole(Timestamp{v});
    }
    case ValType::Bytes:
      return Scalar(Bytes(bytes.begin(), bytes.end()));
    default:
      // Codes a later format may give meaning to: kept as they are.
      return Scalar(
          UnknownScalar{static_cast<std::uint8_t>(meta & 0xf), Bytes(bytes.begin(), bytes.end())});
  }
}

zarn::Result<ColumnTable> read_column_table(Reader& r) {
  // Each entry needs at least two bytes (two varints), so an oversized count fails before
  // `reserve` runs.
  CRDT_READ(n, r.count(2));
  ColumnTable table;
  table.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    CRDT_READ(spec, r.uleb());
    CRDT_READ(len, r.uleb());
    if (spec > 0xffffffffu) return err("column spec out of range");
    // Specs must ascend when the deflate bit is ignored. Equal specs pass this check.
    if (!table.empty() &&
        (spec & ~std::uint64_t{kDeflateBit}) < (table.back().first & ~std::uint32_t{kDeflateBit}))
      return err("columns out of order");
    table.emplace_back(static_cast<std::uint32_t>(spec), len);
  }
  return table;
}

zarn::Result<std::vector<Column>> take_columns(
    Reader& r, const ColumnTable& table, bool allow_deflate, ColumnStorage& storage,
    const std::function<zarn::Result<void>()>& alongside) {
  // Worth a thread: a column this large takes milliseconds to inflate.
  constexpr std::size_t kOwnThread = std::size_t{1} << 20;
  std::uint64_t total = 0;
  for (const auto& [spec, len] : table) {
    // Checking `len` alone first keeps `total + len` from overflowing on a huge length.
    if (len > r.remaining() || total + len > r.remaining())
      return err("column lengths exceed the chunk");
    total += len;
    if ((spec & kDeflateBit) && !allow_deflate) return err("compressed column in a change");
  }
  std::vector<Column> cols;
  cols.reserve(table.size());
  // table.size() means no column for the worker. The pick is the largest compressed column of at
  // least 1 MiB.
  std::size_t largest = table.size();
  for (auto [spec, len] : table) {
    CRDT_READ(data, r.take(len));
    const bool deflated = spec & kDeflateBit;
    if (deflated && data.size() >= kOwnThread &&
        (largest == table.size() || data.size() > cols[largest].data.size()))
      largest = cols.size();
    cols.push_back(Column{spec, data});
  }
  // DEFLATE expands at most about 1032:1; a column never holds more than that.
  const auto inflate = [](ByteView data) {
    return raw_inflate_owned(data,
                             std::min<std::size_t>(data.size() * 1040 + 64, std::size_t{1} << 30));
  };
  // The largest column as the worker left it: its bytes, or why it has none.
  InflatedBytes apart;
  zarn::Result<void> apart_ok = zarn::ok();
  bool apart_done = false;
  {
    // Joins the worker on every way out of this block, including the early returns below. It is
    // declared after `apart` and the flags, so it is destroyed before them.
    struct Joined {
      std::thread t;
      ~Joined() {
        if (t.joinable()) t.join();
      }
    } worker;
    if (largest != table.size()) {
      try {
        // The slice is captured by value; results come back through `apart`, `apart_ok` and
        // `apart_done`, which are read only after the join.
        worker.t = std::thread([&, data = cols[largest].data] {
          auto got = inflate(data);
          if (got)
            apart = std::move(*got);
          else
            apart_ok = zarn::make_error(got.error());
          apart_done = true;
        });
      } catch (const std::system_error&) {
        // No thread to be had: it inflates here with the rest.
      }
    }
    // Runs on this thread while the worker inflates. Its failure stops the loop below.
    zarn::Result<void> beside = alongside ? alongside() : zarn::ok();
    storage.reserve(storage.size() + table.size());
    for (std::size_t i = 0; i < cols.size() && beside; ++i) {
      Column& c = cols[i];
      // Skips uncompressed columns and the one the worker is inflating. If starting the thread
      // failed, `joinable` is false and that column is inflated here.
      if (!(c.spec & kDeflateBit) || (i == largest && worker.t.joinable())) continue;
      auto inflated = inflate(c.data);
      if (!inflated) return std::move(inflated).take_error();
      storage.push_back(std::move(*inflated));
      c.data = storage.back().view();
    }
    if (!beside) return std::move(beside).take_error();
  }
  // The block has ended, so the worker has been joined and its results can be read.
  if (apart_done) {
    if (!apart_ok) return std::move(apart_ok).take_error();
    storage.push_back(std::move(apart));
    cols[largest].data = storage.back().view();
  }
  // Clears the compression bit so that column() lookups by plain spec match.
  for (Column& c : cols) c.spec &= ~kDeflateBit;
  return cols;
}

zarn::Result<std::vector<Column>> read_columns(Reader& r, bool allow_deflate,
                                               ColumnStorage& storage) {
  CRDT_READ(table, read_column_table(r));
  return take_columns(r, table, allow_deflate, storage);
}

// Empty columns are left out, both from the count and from the entries. Setting deflate_min to 0
// turns compression off. A column at or above the threshold is stored compressed even if that
// makes it larger.
void write_columns(Writer& table, Bytes& data,
                   const std::vector<std::pair<std::uint32_t, Bytes>>& cols,
                   std::size_t deflate_min) {
  std::uint64_t n = 0;
  for (const auto& c : cols) n += !c.second.empty();
  table.uleb(n);
  for (const auto& [spec, bytes] : cols) {
    if (bytes.empty()) continue;
    if (deflate_min && bytes.size() >= deflate_min) {
      Bytes z = raw_deflate(bytes);
      table.uleb(spec | kDeflateBit);
      table.uleb(z.size());
      data.insert(data.end(), z.begin(), z.end());
    } else {
      table.uleb(spec);
      table.uleb(bytes.size());
      data.insert(data.end(), bytes.begin(), bytes.end());
    }
  }
}

// The first column whose spec matches exactly, or an empty view.
ByteView column(const std::vector<Column>& cols, std::uint32_t spec) {
  for (const Column& c : cols)
    if (c.spec == spec) return c.data;
  return {};
}

// windowBits of -15 selects raw DEFLATE with no zlib header. Failure gives an empty buffer.
Bytes raw_deflate_with_zlib(ByteView in) {
  z_stream s{};
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  Bytes out(deflateBound(&s, static_cast<uLong>(in.size())));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? s.total_out : 0);
  deflateEnd(&s);
  return out;
}

namespace {

#ifdef ZARN_HAVE_LIBDEFLATE
// libdeflate inflates a whole column two to three times faster than zlib's streaming inflate,
// and at the same level deflates in half zlib's time to a smaller result. It is found at run
// time, so that the engine links with zlib alone wherever it is used and falls back to zlib
// where libdeflate is missing.
struct Libdeflate {
  decltype(&libdeflate_alloc_decompressor) alloc = nullptr;
  decltype(&libdeflate_free_decompressor) free = nullptr;
  decltype(&libdeflate_deflate_decompress_ex) inflate = nullptr;
  decltype(&libdeflate_alloc_compressor) alloc_compressor = nullptr;
  decltype(&libdeflate_free_compressor) free_compressor = nullptr;
  decltype(&libdeflate_deflate_compress) deflate = nullptr;
  decltype(&libdeflate_deflate_compress_bound) deflate_bound = nullptr;
};

// Resolved once, on first call. It is null if the library or any one symbol cannot be found; the
// handle is never closed.
const Libdeflate* libdeflate() {
  static const Libdeflate* lib = []() -> const Libdeflate* {
    void* h = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return nullptr;
    static Libdeflate l;
    l.alloc = reinterpret_cast<decltype(l.alloc)>(dlsym(h, "libdeflate_alloc_decompressor"));
    l.free = reinterpret_cast<decltype(l.free)>(dlsym(h, "libdeflate_free_decompressor"));
    l.inflate = reinterpret_cast<decltype(l.inflate)>(dlsym(h, "libdeflate_deflate_decompress_ex"));
    l.alloc_compressor =
        reinterpret_cast<decltype(l.alloc_compressor)>(dlsym(h, "libdeflate_alloc_compressor"));
    l.free_compressor =
        reinterpret_cast<decltype(l.free_compressor)>(dlsym(h, "libdeflate_free_compressor"));
    l.deflate = reinterpret_cast<decltype(l.deflate)>(dlsym(h, "libdeflate_deflate_compress"));
    l.deflate_bound =
        reinterpret_cast<decltype(l.deflate_bound)>(dlsym(h, "libdeflate_deflate_compress_bound"));
    if (!l.alloc || !l.free || !l.inflate || !l.alloc_compressor || !l.free_compressor ||
        !l.deflate || !l.deflate_bound)
      return nullptr;
    return &l;
  }();
  return lib;
}

std::optional<zarn::Result<InflatedBytes>> inflate_with_libdeflate(ByteView in, std::size_t limit) {
  const Libdeflate* lib = libdeflate();
  if (lib == nullptr) return std::nullopt;
  struct Free {
    const Libdeflate* lib;
    void operator()(libdeflate_decompressor* d) const { lib->free(d); }
  };
  // One decompressor per thread, because take_columns inflates on a worker thread and the caller's
  // thread at the same time.
  static thread_local std::unique_ptr<libdeflate_decompressor, Free> dec(lib->alloc(), Free{lib});
  if (!dec) return std::nullopt;
  // The whole output at once, into room that grows fourfold when short (a few tries at most;
  // each wasted one is shorter than the last).
  std::size_t room = std::min<std::size_t>(limit, std::max<std::size_t>(in.size() * 4, 4096));
  for (;;) {
    InflatedBytes out;
    out.data.reset(new (std::nothrow) std::uint8_t[room]);
    if (!out.data) return err("compressed data is too large");
    std::size_t used = 0;
    const libdeflate_result rc =
        lib->inflate(dec.get(), in.data(), in.size(), out.data.get(), room, &used, &out.size);
    if (rc == LIBDEFLATE_SUCCESS) {
      // Bytes left after the stream ends make the input invalid.
      if (used != in.size()) break;  // bytes after the end of the stream
      return out;
    }
    // Any other error, or running out of room at the limit, ends the attempts.
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE || room >= limit) break;
    room = room > limit / 4 ? limit : room * 4;
  }
  return err("compressed data is corrupt or too large");
}

std::optional<Bytes> deflate_with_libdeflate(ByteView in) {
  const Libdeflate* lib = libdeflate();
  if (lib == nullptr) return std::nullopt;
  struct Free {
    const Libdeflate* lib;
    void operator()(libdeflate_compressor* c) const { lib->free_compressor(c); }
  };
  // Level 6, as zlib's default: libdeflate reaches a smaller result there in about half the
  // time. Higher levels save a few percent more of a large document at twice the time, and a
  // full save runs where the user waits for it.
  static thread_local std::unique_ptr<libdeflate_compressor, Free> comp(lib->alloc_compressor(6),
                                                                        Free{lib});
  if (!comp) return std::nullopt;
  Bytes out(lib->deflate_bound(comp.get(), in.size()));
  const std::size_t n = lib->deflate(comp.get(), in.data(), in.size(), out.data(), out.size());
  if (n == 0) return std::nullopt;  // cannot happen within the bound; zlib then
  out.resize(n);
  return out;
}
#else
// Without libdeflate, every caller takes the zlib path.
std::optional<zarn::Result<InflatedBytes>> inflate_with_libdeflate(ByteView, std::size_t) {
  return std::nullopt;
}
std::optional<Bytes> deflate_with_libdeflate(ByteView) {
  return std::nullopt;
}
#endif

}  // namespace

// Inflates in 32 KiB steps and fails once the total would pass `limit`. Success needs the stream's
// end marker with all input consumed.
zarn::Result<Bytes> raw_inflate_with_zlib(ByteView in, std::size_t limit) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return err("cannot start inflating");
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  Bytes out;
  // Room for what columns usually inflate to, so a large one is not copied at every doubling;
  // reserved address space costs no memory until written.
  out.reserve(std::min<std::size_t>(limit, in.size() * 4));
  std::uint8_t buf[1 << 15];
  int rc = Z_OK;
  while (rc == Z_OK) {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t got = sizeof buf - s.avail_out;
    if (out.size() + got > limit) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), buf, buf + got);
    // No output and no input left means the stream was cut short; this ends the loop as an error.
    if (rc == Z_OK && got == 0 && s.avail_in == 0) rc = Z_BUF_ERROR;
  }
  const bool ok = rc == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  if (!ok) return err("compressed data is corrupt or too large");
  return out;
}

Bytes raw_deflate(ByteView in) {
  if (auto fast = deflate_with_libdeflate(in)) return std::move(*fast);
  return raw_deflate_with_zlib(in);
}

// libdeflate's buffer is copied into a Bytes.
zarn::Result<Bytes> raw_inflate(ByteView in, std::size_t limit) {
  if (auto fast = inflate_with_libdeflate(in, limit)) {
    CRDT_READ(out, std::move(*fast));
    return Bytes(out.data.get(), out.data.get() + out.size);
  }
  return raw_inflate_with_zlib(in, limit);
}

// zlib's result is copied into an owned array, so both paths return the same type.
zarn::Result<InflatedBytes> raw_inflate_owned(ByteView in, std::size_t limit) {
  if (auto fast = inflate_with_libdeflate(in, limit)) return std::move(*fast);
  CRDT_READ(bytes, raw_inflate_with_zlib(in, limit));
  InflatedBytes out;
  out.data.reset(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), out.data.get());
  out.size = bytes.size();
  return out;
}

}  // namespace crdt::detail
