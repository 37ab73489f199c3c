// The column encodings of Automerge's binary format: run-length (with null runs), delta and
// boolean columns over LEB128 values, and the value-metadata/raw pair. Encoders make exactly the
// runs Automerge makes, because change hashes cover these bytes. Decoders check every read and
// never allocate by a count they read. Pure value types; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crdt/detail/codec.h"

namespace crdt::detail {

// Column type in the low three bits of a column spec; bit 3 marks a deflated column.
enum class ColType : std::uint8_t {
  Group = 0,
  Actor = 1,
  Uleb = 2,
  Delta = 3,
  Bool = 4,
  Str = 5,
  ValMeta = 6,
  ValRaw = 7,
};
constexpr std::uint32_t col_spec(std::uint32_t id, ColType t) {
  return (id << 4) | static_cast<std::uint32_t>(t);
}
constexpr std::uint32_t kDeflateBit = 8;

// Value type codes in the low four bits of value metadata; the rest is the raw length.
enum class ValType : std::uint8_t {
  Null = 0,
  False = 1,
  True = 2,
  Uleb = 3,
  Leb = 4,
  F64 = 5,
  Str = 6,
  Bytes = 7,
  Counter = 8,
  Timestamp = 9,
};

// One value as written: its metadata and raw bytes.
void encode_value(const Scalar& v, std::vector<std::uint64_t>& meta, Bytes& raw);
// The same, returning the metadata.
std::uint64_t encode_value(const Scalar& v, Bytes& raw);

template <typename T>
struct LebTraits;
template <>
struct LebTraits<std::uint64_t> {
  static void write(Writer& w, std::uint64_t v) { w.uleb(v); }
  static zarn::Result<std::uint64_t> read(Reader& r) { return r.uleb(); }
};
template <>
struct LebTraits<std::int64_t> {
  static void write(Writer& w, std::int64_t v) { w.sleb(v); }
  static zarn::Result<std::int64_t> read(Reader& r) { return r.sleb(); }
};
template <>
struct LebTraits<std::string> {
  static void write(Writer& w, const std::string& v) { w.str(v); }
  static zarn::Result<std::string> read(Reader& r) { return r.str(); }
};

// Runs: n > 0 repeats one value n times, n < 0 is -n literal values, 0 then m is m nulls.
// A column of nulls only is empty.
template <typename T>
class RleEncoder {
 public:
  void append(const T& v) {
    switch (state_) {
      case State::Empty:
        last_ = v;
        state_ = State::Lone;
        break;
      case State::Lone:
        if (last_ == v) {
          state_ = State::Run;
          count_ = 2;
        } else {
          lit_.clear();
          lit_.push_back(std::move(last_));
          last_ = v;
          state_ = State::Literal;
        }
        break;
      case State::Run:
        if (last_ == v) {
          ++count_;
        } else {
          flush_run();
          last_ = v;
          state_ = State::Lone;
        }
        break;
      case State::Literal:
        if (last_ == v) {
          flush_literal();
          state_ = State::Run;
          count_ = 2;
        } else {
          lit_.push_back(std::move(last_));
          last_ = v;
        }
        break;
      case State::InitialNull:
      case State::Null:
        flush_nulls();
        last_ = v;
        state_ = State::Lone;
        break;
    }
  }
  void append_null() {
    switch (state_) {
      case State::Empty:
        state_ = State::InitialNull;
        count_ = 1;
        return;
      case State::InitialNull:
      case State::Null:
        ++count_;
        return;
      case State::Lone:
        lit_.clear();
        lit_.push_back(std::move(last_));
        write_literal();
        break;
      case State::Run:
        flush_run();
        break;
      case State::Literal:
        lit_.push_back(std::move(last_));
        write_literal();
        break;
    }
    state_ = State::Null;
    count_ = 1;
  }
  void append(const std::optional<T>& v) {
    if (v)
      append(*v);
    else
      append_null();
  }
  // The same as `n` calls of append(v) / append_null(), in constant time.
  void append_n(const T& v, std::uint64_t n) {
    if (n == 0) return;
    append(v);
    if (n == 1) return;
    append(v);  // now a run of v
    count_ += n - 2;
  }
  void append_null_n(std::uint64_t n) {
    if (n == 0) return;
    append_null();
    count_ += n - 1;
  }
  // Flushes the open run; the encoder is empty afterwards.
  Bytes finish() {
    flush();
    return std::move(w_.bytes());
  }
  // Flushes the open run, leaving the column in bytes() until clear(), which keeps the
  // buffers for the next column (an encoder reused per change allocates nothing).
  const Bytes& flush() {
    switch (state_) {
      case State::Empty:
      case State::InitialNull:
        break;
      case State::Null:
        flush_nulls();
        break;
      case State::Lone:
        lit_.clear();
        lit_.push_back(std::move(last_));
        write_literal();
        break;
      case State::Run:
        flush_run();
        break;
      case State::Literal:
        lit_.push_back(std::move(last_));
        write_literal();
        break;
    }
    state_ = State::Empty;
    return w_.bytes();
  }
  void clear() {
    w_.bytes().clear();
    lit_.clear();
    state_ = State::Empty;
    count_ = 0;
  }

 private:
  enum class State { Empty, InitialNull, Null, Lone, Run, Literal };
  void flush_run() {
    w_.sleb(static_cast<std::int64_t>(count_));
    LebTraits<T>::write(w_, last_);
  }
  void flush_nulls() {
    w_.sleb(0);
    w_.uleb(count_);
  }
  // Writes lit_ without the pending last value.
  void flush_literal() { write_literal(); }
  void write_literal() {
    w_.sleb(-static_cast<std::int64_t>(lit_.size()));
    for (const T& x : lit_) LebTraits<T>::write(w_, x);
    lit_.clear();
  }

  State state_ = State::Empty;
  T last_{};
  std::vector<T> lit_;
  std::uint64_t count_ = 0;
  Writer w_;
};

template <typename T>
class RleDecoder {
 public:
  explicit RleDecoder(ByteView in) : r_(in) {}
  bool done() const { return count_ == 0 && r_.done(); }
  // The next value, nullopt for a null and past the end (a column of nulls is left out);
  // an error on malformed runs.
  zarn::Result<std::optional<T>> next() {
    while (count_ == 0) {
      if (r_.done()) return std::optional<T>();
      CRDT_READ(n, r_.sleb());
      if (n > 0) {
        count_ = static_cast<std::uint64_t>(n);
        CRDT_READ(v, LebTraits<T>::read(r_));
        value_ = std::move(v);
        literal_ = false;
      } else if (n < 0) {
        if (n == INT64_MIN) return zarn::make_error("column run too long");
        count_ = static_cast<std::uint64_t>(-n);
        literal_ = true;
      } else {
        CRDT_READ(m, r_.uleb());
        count_ = m;
        value_.reset();
        literal_ = false;
      }
    }
    --count_;
    if (literal_) {
      CRDT_READ(v, LebTraits<T>::read(r_));
      return std::optional<T>(std::move(v));
    }
    return value_;
  }
  // How many of the next values repeat one value (or null), and that value; 0 inside a run of
  // distinct values or at a malformed run. Past the end of the column: endless nulls.
  std::uint64_t repeats(std::optional<T>* value) {
    if (count_ == 0) {
      if (r_.done()) {
        value->reset();
        return ~std::uint64_t{0};
      }
      RleDecoder copy = *this;
      // Malformed runs and literal runs are left for next().
      if (!copy.next() || copy.literal_) return 0;
      *this = copy;
      ++count_;  // next() consumed one value of the run; a repeat run can give it back
    }
    if (literal_) return 0;
    *value = value_;
    return count_;
  }
  // Skips n values of the current repeat run (n <= repeats()).
  void skip(std::uint64_t n) {
    if (count_ == 0 && r_.done()) return;
    count_ -= n;
  }

 private:
  Reader r_;
  std::uint64_t count_ = 0;
  bool literal_ = false;
  std::optional<T> value_;
};

// Differences from the previous value, run-length coded; starts from 0.
class DeltaEncoder {
 public:
  void append(std::int64_t v) {
    rle_.append(static_cast<std::int64_t>(static_cast<std::uint64_t>(v) -
                                          static_cast<std::uint64_t>(last_)));
    last_ = v;
  }
  void append_null() { rle_.append_null(); }
  void append_null_n(std::uint64_t n) { rle_.append_null_n(n); }
  // v, v + 1, ..., v + n - 1.
  void append_counting(std::int64_t v, std::uint64_t n) {
    if (n == 0) return;
    append(v);
    rle_.append_n(1, n - 1);
    last_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + (n - 1));
  }
  Bytes finish() { return rle_.finish(); }
  const Bytes& flush() { return rle_.flush(); }
  void clear() {
    rle_.clear();
    last_ = 0;
  }

 private:
  RleEncoder<std::int64_t> rle_;
  std::int64_t last_ = 0;
};

class DeltaDecoder {
 public:
  explicit DeltaDecoder(ByteView in) : rle_(in) {}
  bool done() const { return rle_.done(); }
  zarn::Result<std::optional<std::int64_t>> next() {
    CRDT_READ(d, rle_.next());
    if (!d) return std::optional<std::int64_t>();
    last_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_) +
                                      static_cast<std::uint64_t>(*d));
    return std::optional<std::int64_t>(last_);
  }
  // As RleDecoder::repeats, for the differences; `last` is the value before them.
  std::uint64_t repeats(std::optional<std::int64_t>* delta, std::int64_t* last) {
    *last = last_;
    return rle_.repeats(delta);
  }
  void skip(std::uint64_t n, std::int64_t delta) {
    rle_.skip(n);
    last_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(last_) +
                                      n * static_cast<std::uint64_t>(delta));
  }

 private:
  RleDecoder<std::int64_t> rle_;
  std::int64_t last_ = 0;
};

// Alternating run lengths of false and true, starting with false.
class BoolEncoder {
 public:
  void append(bool v) {
    if (v == last_) {
      ++count_;
    } else {
      w_.uleb(count_);
      last_ = v;
      count_ = 1;
    }
    any_true_ |= v;
  }
  void append_n(bool v, std::uint64_t n) {
    if (n == 0) return;
    append(v);
    count_ += n - 1;
  }
  Bytes finish() {
    flush();
    return std::move(w_.bytes());
  }
  const Bytes& flush() {
    if (count_ > 0) w_.uleb(count_);
    count_ = 0;
    return w_.bytes();
  }
  bool any_true() const { return any_true_; }
  void clear() {
    w_.bytes().clear();
    last_ = false;
    count_ = 0;
    any_true_ = false;
  }
  // Empty when every value was false (columns that may be left out).
  Bytes finish_maybe() {
    Bytes b = finish();
    if (!any_true_) b.clear();
    return b;
  }

 private:
  Writer w_;
  bool last_ = false;
  std::uint64_t count_ = 0;
  bool any_true_ = false;
};

class BoolDecoder {
 public:
  explicit BoolDecoder(ByteView in) : r_(in) {}
  bool done() const { return count_ == 0 && r_.done(); }
  // Past the end of the column every value reads as false.
  zarn::Result<bool> next() {
    while (count_ == 0) {
      if (r_.done()) return false;
      CRDT_READ(n, r_.uleb());
      count_ = n;
      value_ = !value_;
    }
    --count_;
    return value_;
  }
  // How many of the next values equal the value returned in `value` (endless false past the
  // end); 0 at a malformed run.
  std::uint64_t repeats(bool* value) {
    while (count_ == 0) {
      if (r_.done()) {
        *value = false;
        return ~std::uint64_t{0};
      }
      Reader probe = r_;
      auto n = probe.uleb();
      if (!n) return 0;
      r_ = probe;
      count_ = *n;
      value_ = !value_;
    }
    *value = value_;
    return count_;
  }
  void skip(std::uint64_t n) {
    if (count_ == 0 && r_.done()) return;
    count_ -= n;
  }

 private:
  Reader r_;
  std::uint64_t count_ = 0;
  bool value_ = true;
};

// Raw value bytes read alongside their metadata column.
zarn::Result<Scalar> decode_value(std::uint64_t meta, Reader& raw);

// One column of a chunk's column table.
struct Column {
  std::uint32_t spec = 0;  // without the deflate bit
  ByteView data;
};

// Inflated bytes in a buffer of their own: left uninitialised past what inflating wrote, so
// room reserved for output that did not come costs no memory.
struct InflatedBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  ByteView view() const { return {data.get(), size}; }
};
// Inflated columns, kept alive while the columns that point into them are read.
using ColumnStorage = std::vector<InflatedBytes>;

// A column table: (spec with the deflate bit, length) pairs, in ascending spec order.
using ColumnTable = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
zarn::Result<ColumnTable> read_column_table(Reader& r);
// Slices the data of a table's columns from `r`, inflating deflated ones into `storage`. The
// largest deflated column, when it is large, inflates on a thread of its own (joined before
// this returns) while `alongside` (caller's work that needs none of the columns) runs here,
// then the other columns; an error from `alongside` is the one returned.
zarn::Result<std::vector<Column>> take_columns(
    Reader& r, const ColumnTable& table, bool allow_deflate, ColumnStorage& storage,
    const std::function<zarn::Result<void>()>& alongside = {});
// Writes a column table and the columns' data, deflating columns of `deflate_min` bytes or
// more (0: none), and leaving out empty ones.
void write_columns(Writer& table, Bytes& data,
                   const std::vector<std::pair<std::uint32_t, Bytes>>& cols,
                   std::size_t deflate_min);

// Reads a column table (count, then spec and length pairs) and slices the data that follows
// from `r`. Columns must be in ascending spec order. Deflated columns are inflated into
// `storage` (kept alive by the caller) when `allow_deflate`, else refused.
zarn::Result<std::vector<Column>> read_columns(Reader& r, bool allow_deflate,
                                               ColumnStorage& storage);
// The data of the column with `spec`, empty when absent.
ByteView column(const std::vector<Column>& cols, std::uint32_t spec);

// Raw DEFLATE (no zlib header), as the format uses. Inflate refuses more than `limit` bytes.
Bytes raw_deflate(ByteView in);
zarn::Result<Bytes> raw_inflate(ByteView in, std::size_t limit);
zarn::Result<InflatedBytes> raw_inflate_owned(ByteView in, std::size_t limit);
// raw_deflate and raw_inflate with zlib alone, as on a machine without libdeflate.
Bytes raw_deflate_with_zlib(ByteView in);
zarn::Result<Bytes> raw_inflate_with_zlib(ByteView in, std::size_t limit);

}  // namespace crdt::detail
