/// @file
/// The one dynamic type that crosses the whole Kestrin API.
///
/// Life: Value, Date, Number and Bytes are value types. Texts share their immutable bytes; arrays,
/// hashes, callbacks and objects are shared references that live as long as their last holder.
/// Views and references a value hands out stay valid as each accessor says.
///
/// Threads: a Value is not synchronised. Copies of an array, hash, callback or object value share
/// it, so a value and all its copies are used by one thread at a time; distinct values may be used
/// in different threads at once.
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrin/object.hpp"

namespace kestrin {

class Value;
class Hash;
namespace gates {
class HashSlots;
class SlotMaker;
}  // namespace gates

/// A calendar date with day precision, a small value type. The empty date is a valid value (it
/// prints as blanks and renders as SQL NULL).
class Date {
 public:
  /// The empty date.
  constexpr Date() = default;
  /// The date of the day; an impossible day (2008-02-30, month 13, year 0) gives the empty date.
  static Date FromYmd(int year, int month, int day);

  /// Whether this is the empty date.
  bool IsEmpty() const { return julian_ == 0; }
  /// A day of the calendar as its three numbers.
  struct Ymd {
    int year;   ///< 1 and up; 0 for the empty date
    int month;  ///< 1 to 12; 0 for the empty date
    int day;    ///< 1 to 31; 0 for the empty date
  };
  /// The year, month and day together; all three 0 for the empty date. A date keeps them beside
  /// its day number, so no accessor converts anything.
  Ymd ToYmd() const { return {year_, month_, day_}; }
  /// The year (1 and up); 0 for the empty date.
  int Year() const { return year_; }
  /// The month, 1 to 12; 0 for the empty date.
  int Month() const { return month_; }
  /// The day of the month, 1 to 31; 0 for the empty date.
  int Day() const { return day_; }
  /// The Julian day number (days since 4713 BC); 0 for the empty date.
  std::int32_t Julian() const { return julian_; }

  /// The same day (two empty dates are equal).
  friend bool operator==(Date, Date) = default;
  /// Earlier days order first; the empty date before every other.
  friend auto operator<=>(Date, Date) = default;

 private:
  // The day number decides equality and order (it comes first); the calendar numbers follow
  // from it.
  std::int32_t julian_ = 0;
  std::int16_t year_ = 0;
  std::int8_t month_ = 0;
  std::int8_t day_ = 0;
};

/// An immutable, reference-counted byte string: copying a text Value never copies its bytes. May
/// hold any byte, zero included. Copies may be used and dropped in different threads at once.
class Bytes {
 public:
  /// No bytes.
  Bytes() = default;
  /// A copy of `bytes`.
  explicit Bytes(std::string_view bytes);
  /// `bytes` followed by `trailing_blanks` blanks; the blanks are written only when first viewed.
  Bytes(std::string_view bytes, std::size_t trailing_blanks);
  /// Shares the bytes of `other`; copies nothing.
  Bytes(const Bytes& other) noexcept : rep_(other.rep_) {
    if (rep_) rep_->references.fetch_add(1, std::memory_order_relaxed);
  }
  /// Takes the bytes of `other`, which is left empty.
  Bytes(Bytes&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  /// Shares (or takes) the bytes of `other`.
  Bytes& operator=(Bytes other) noexcept {
    std::swap(rep_, other.rep_);
    return *this;
  }
  ~Bytes() {
    if (rep_) Release(rep_);
  }

  /// The bytes. The view stays valid as long as this object or a copy of it lives (the padding
  /// is written by the first view, once).
  std::string_view view() const {
    if (!rep_) return {};
    if (rep_->content == rep_->size) return std::string_view(rep_->data(), rep_->size);
    const char* padded = rep_->padded.load(std::memory_order_acquire);
    return std::string_view(padded ? padded : rep_->Pad(), rep_->size);
  }
  /// The number of bytes, trailing blanks included.
  std::size_t size() const { return rep_ ? rep_->size : 0; }
  /// Whether there are no bytes.
  bool empty() const { return size() == 0; }
  /// Whether both are the one shared copy of the same bytes; looks at no byte (so it never writes
  /// pending padding).
  bool SharesWith(const Bytes& other) const { return rep_ == other.rep_; }

 private:
  // A text padded to a column's width may be far longer than its content (a TEXT column is 65535
  // characters wide), and most padded values are never looked at. So only the content is stored
  // with the count; the padded text is made when the bytes are first viewed.
  struct Rep {
    std::atomic<std::size_t> references;
    std::size_t size;
    std::size_t content;                 // bytes stored after the count; the rest are blanks
    std::atomic<char*> padded{nullptr};  // the whole text, once viewed (when content < size)

    char* data() { return reinterpret_cast<char*>(this + 1); }
    const char* Pad();
  };
  // Texts are copied and dropped on every record move: these stay inline, and the last owner
  // frees without an atomic write (no other thread can hold a reference to copy it from).
  static void Release(Rep* rep) noexcept {
    if (rep->references.load(std::memory_order_acquire) == 1 ||
        rep->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Free(rep);
    }
  }
  static void Free(Rep* rep) noexcept;

  Rep* rep_ = nullptr;
};

/// A number that never loses the digits it was made from, a value type. Integers are exact over
/// the whole BIGINT and BIGINT UNSIGNED range; decimal texts (DECIMAL(65,30) included) are kept
/// exactly. Each number carries its display width and its decimals: they decide how it prints and
/// how it is written as SQL.
class Number {
 public:
  /// Zero, width 10, no decimals.
  Number() = default;
  /// An integer from counting or arithmetic: display width 10, or 20 beyond nine digits.
  static Number Integer(std::int64_t value) {
    Number n;
    n.signed_ = value;
    n.width_ = static_cast<std::int16_t>(value > -1000000000 && value < 1000000000 ? 10 : 20);
    return n;
  }
  /// An unsigned integer, exact up to 2^64 - 1; width as Integer (20 beyond the int64 range).
  static Number Unsigned(std::uint64_t value);
  /// A floating value shown with `decimals` decimals. A negative count picks the fewest decimals
  /// that give back the same double.
  static Number Floating(double value, int decimals = -1);
  /// The number a text starts with: leading blanks, tabs, CR and LF skipped, an optional sign,
  /// digits with at most one decimal point, and an exponent when one follows. No number gives 0.
  /// The width is the length of the text and the decimals are the ones the text shows, so the
  /// number prints back exactly as written.
  static Number Parse(std::string_view text);
  /// Like Parse, but the width follows the counting rule of Integer instead of the text's length.
  static Number FromDigits(std::string_view text);

  /// Decimal notation with exactly Decimals() decimals, no blanks, no grouping ("42", "3.50").
  std::string Digits() const;
  /// Digits() right-aligned in the display width; a wider number is written whole.
  std::string Display() const;
  /// The number as an SQL literal that reads back as the same value: Digits(), except where a
  /// DECIMAL literal cannot carry it (more than 65 digits, or more than 38 decimals; for a
  /// floating value 30) or, for a floating value, where Digits() does not read back as the same
  /// double.
  /// Those are written in exponent form: a floating value in the shortest one that reads back as
  /// the same double ("1.7976931348623157e+308"), any other number with its own digits
  /// ("4.9406564584124654e-324"). Not meant for NaN or the infinities, which SQL cannot hold
  /// (IsFinite() tells them); they give "0".
  std::string SqlDigits() const;
  /// False only for a floating NaN or infinity.
  bool IsFinite() const;

  /// The nearest double.
  double AsDouble() const;
  /// Truncated toward zero; clamps at the int64 range.
  std::int64_t AsInt64() const { return kind_ == Kind::kSigned ? signed_ : OtherAsInt64(); }
  /// Whether the value is zero.
  bool IsZero() const { return kind_ == Kind::kSigned ? signed_ == 0 : OtherIsZero(); }
  /// Whether the value is below zero.
  bool IsNegative() const;
  /// Whether it is an exact integer (no decimals, not floating).
  bool IsIntegral() const { return decimals_ == 0 && kind_ != Kind::kFloating; }
  /// Whether it holds a double (Floating, or a FLOAT or DOUBLE value) rather than exact digits.
  bool IsFloating() const { return kind_ == Kind::kFloating; }

  /// The display width, in characters.
  int Width() const { return width_; }
  /// The number of decimals shown.
  int Decimals() const { return decimals_; }
  /// The same value with display width `width` (clamped to 0..32767).
  Number WithWidth(int width) const;

  /// Compares by value, whatever the representation or display form.
  friend bool operator==(const Number& a, const Number& b);
  /// Orders by value; unordered only when a floating value is NaN.
  friend std::partial_ordering operator<=>(const Number& a, const Number& b);

 private:
  enum class Kind : std::uint8_t { kSigned, kUnsigned, kScaled, kFloating, kExact };
  std::int64_t OtherAsInt64() const;  // AsInt64 of every kind but kSigned
  bool OtherIsZero() const;           // IsZero of every kind but kSigned

  Kind kind_ = Kind::kSigned;
  std::int16_t width_ = 10;
  std::int16_t decimals_ = 0;
  union {
    std::int64_t signed_ = 0;  // kSigned; kScaled holds the value times 10^decimals_
    std::uint64_t unsigned_;   // kUnsigned
    double floating_;          // kFloating
  };
  Bytes exact_;  // kExact: the canonical decimal text, for values beyond 18 significant digits
};

/// The dynamically typed value that crosses the whole API. Its type letter (Type()):
/// "C" text, "M" memo (long text), "N" number, "D" date, "L" logical, "U" undefined,
/// "A" array, "H" hash, "B" callback, "O" object.
///
/// Arrays, hashes, callbacks and objects are shared references: a copy of a Value that holds an
/// array shares that array, which lives as long as its last holder. Everything else is a value
/// type (texts share their immutable bytes). A Value is not synchronised: a value and the copies
/// that share with it are used by one thread at a time.
class Value {
 public:
  using Array = std::vector<Value>;  ///< The elements of an "A" value.
  /// The callable of a "B" value: takes the arguments in order, returns a value.
  using Function = std::function<Value(const std::vector<Value>& args)>;

  /// Undefined; what an omitted argument is.
  // Not "= default": the union's members have constructors of their own, which would delete a
  // defaulted one.
  Value() noexcept {}  // NOLINT(modernize-use-equals-default)
  /// A copy; an array, hash, callback or object is shared, not copied.
  Value(const Value& other) noexcept { CopyFrom(other); }
  /// Takes `other`'s content; `other` is left in a valid but unspecified state.
  Value(Value&& other) noexcept { MoveFrom(std::move(other)); }
  /// Becomes a copy of `other` (shares as the copy constructor does).
  Value& operator=(const Value& other) noexcept {
    if (this != &other && !AssignSameKind(other)) {
      Value copy(other);  // `other` may live inside this value
      Destroy();
      MoveFrom(std::move(copy));
    }
    return *this;
  }
  /// Takes `other`'s content.
  Value& operator=(Value&& other) noexcept {
    if (this != &other && !AssignSameKind(std::move(other))) {
      // AssignSameKind moves only when it succeeds: here `other` is still whole.
      Value moved(std::move(other));  // NOLINT(bugprone-use-after-move)
      Destroy();
      MoveFrom(std::move(moved));
    }
    return *this;
  }
  /// Drops this holder's share.
  ~Value() { Destroy(); }
  /// Undefined, as a null pointer argument.
  Value(std::nullptr_t) noexcept {}
  /// A "C" text of the bytes up to the zero byte; "" for a null pointer.
  Value(const char* text);
  /// A "C" text of the bytes (zero bytes included).
  Value(std::string_view text);
  /// A "C" text of the bytes.
  Value(const std::string& text) : Value(std::string_view(text)) {}
  /// A "C" text sharing the bytes.
  Value(Bytes text) noexcept : kind_(Kind::kText) { new (&text_) Bytes(std::move(text)); }
  /// A one-character "C" text: a character is text, not its code (Value('M') is "M", not 77).
  /// signed char and unsigned char stay small integers.
  Value(char character) : Value(std::string_view(&character, 1)) {}
  /// An "N" integer (Number::Integer).
  Value(int number) : Value(Number::Integer(number)) {}
  /// An "N" integer (Number::Integer).
  Value(long number) : Value(Number::Integer(number)) {}
  /// An "N" integer (Number::Integer).
  Value(long long number) : Value(Number::Integer(number)) {}
  /// An "N" integer (Number::Integer).
  Value(unsigned number) : Value(Number::Integer(number)) {}
  /// An "N" integer, exact over the whole unsigned range (Number::Unsigned).
  Value(unsigned long number) : Value(Number::Unsigned(number)) {}
  /// An "N" integer, exact over the whole unsigned range (Number::Unsigned).
  Value(unsigned long long number) : Value(Number::Unsigned(number)) {}
  /// An "N" floating number with the fewest decimals that give it back (Number::Floating).
  Value(double number) : Value(Number::Floating(number)) {}
  /// An "N" number.
  Value(Number number) noexcept : kind_(Kind::kNumber) { new (&number_) Number(std::move(number)); }
  /// An "L" logical.
  Value(bool logical) noexcept : kind_(Kind::kLogical) { logical_ = logical; }
  /// A "D" date.
  Value(Date date) noexcept : kind_(Kind::kDate) { new (&date_) Date(date); }
  /// A brace list makes a new "A" array: {"name", "credit"}.
  Value(std::initializer_list<Value> elements);
  /// A "B" callback sharing the callable; undefined for an empty function.
  Value(Function callback);
  /// An "O" value sharing `object`; undefined for a null pointer.
  template <typename T>
  requires std::derived_from<T, Object> Value(std::shared_ptr<T> object) {
    if (object) {
      kind_ = Kind::kObject;
      new (&object_) std::shared_ptr<Object>(std::static_pointer_cast<Object>(std::move(object)));
    }
  }

  /// SQL NULL. Its type letter is "U", so code that knows only the type letters takes it for an
  /// undefined value; IsNull() tells it apart.
  static Value Null() noexcept {
    Value value;
    value.null_ = true;
    return value;
  }
  /// An "M" memo of the bytes.
  static Value Memo(std::string_view text);
  /// A new "A" array of `size` undefined elements.
  static Value MakeArray(std::size_t size = 0);
  /// A new "A" array of the elements.
  static Value MakeArray(Array elements);
  /// A new, empty "H" hash, its key matching exact.
  static Value MakeHash();
  /// A "B" callback of a callable of any signature convertible to Function.
  template <typename F>
  static Value Callback(F&& callable) {
    return Value(Function(std::forward<F>(callable)));
  }

  /// The type letter: 'C', 'M', 'N', 'D', 'L', 'U', 'A', 'H', 'B' or 'O'.
  char Type() const;
  /// Whether the type letter is "U" (true for Null() too).
  bool IsUndefined() const { return kind_ == Kind::kUndefined; }
  /// Whether this is Null(), SQL NULL.
  bool IsNull() const { return null_; }
  /// Whether this is a text: "C" or "M".
  bool IsText() const { return kind_ == Kind::kText; }
  /// Whether this is an "N" number.
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  /// Whether this is a "D" date (the empty date included).
  bool IsDate() const { return kind_ == Kind::kDate; }
  /// Whether this is an "L" logical.
  bool IsLogical() const { return kind_ == Kind::kLogical; }
  /// Whether this is an "A" array.
  bool IsArray() const { return kind_ == Kind::kArray; }
  /// Whether this is an "H" hash.
  bool IsHash() const { return kind_ == Kind::kHash; }
  /// Whether this is a "B" callback.
  bool IsCallback() const { return kind_ == Kind::kCallback; }
  /// Whether this is an "O" object.
  bool IsObject() const { return kind_ == Kind::kObject; }
  /// Same type letter, except that text and memo count as one type.
  bool SameType(const Value& other) const { return kind_ == other.kind_; }

  /// Empty: undefined; a text of nothing but blanks, tabs, CR and LF; 0; the empty date; false;
  /// an array or hash without elements. Callbacks and objects are never empty.
  bool IsEmpty() const;

  /// A copy of the bytes of a text; "" for any other type.
  std::string Text() const { return std::string(View()); }
  /// The bytes of a text; "" for any other type. The view stays valid while this value holds the
  /// same text (or a copy of it lives): assigning to the value ends it.
  std::string_view View() const { return TextBytes().view(); }
  /// The shared bytes of a text (no bytes for any other type); valid as View().
  const Bytes& TextBytes() const { return IsText() ? text_ : NoBytes(); }
  /// Bytes of a text, elements of an array or hash, 0 for anything else.
  std::size_t Len() const;

  /// The number; 0 for any other type. Valid while this value holds it.
  const Number& Num() const { return IsNumber() ? number_ : Zero(); }
  /// The number as a double; 0 for any other type.
  double AsDouble() const { return Num().AsDouble(); }
  /// The number truncated toward zero (clamped to the int64 range); 0 for any other type.
  std::int64_t AsInt() const { return Num().AsInt64(); }
  /// The logical; false for any other type.
  bool AsBool() const { return IsLogical() && logical_; }
  /// The date; the empty date for any other type.
  Date AsDate() const { return IsDate() ? date_ : Date(); }

  /// The shared elements of an array (zero-based here; the library's own methods keep one-based
  /// field positions). The reference stays valid while the array lives (any holder keeps it).
  /// Using a non-array as an array is a programming error: throws kestrin::Error.
  Array& Elements() const {
    if (!IsArray()) NotA("Argument error: array expected");
    return *array_;
  }
  /// Element `index` (from 0) of an array, valid until the array's size changes. Throws
  /// kestrin::Error for a non-array or an index out of range.
  Value& operator[](std::size_t index) const;
  /// Appends to the shared array (every copy sees it). Throws kestrin::Error for a non-array.
  void Append(Value element) const { Elements().push_back(std::move(element)); }
  /// The shared map of a hash, valid while the hash lives. Throws kestrin::Error for a non-hash.
  Hash& Map() const {
    if (!IsHash()) NotA("Argument error: hash expected");
    return *hash_;
  }
  /// Calls the callback with the arguments in order and returns its result; what it throws
  /// passes through. Calling a non-callback throws kestrin::Error.
  Value Call(const std::vector<Value>& args = {}) const;
  /// The shared object; null for any other type.
  std::shared_ptr<Object> Obj() const;
  /// The shared object as a `T` (for example TKestrinQry); null when it is none or of another
  /// class.
  template <typename T>
  std::shared_ptr<T> As() const {
    return std::dynamic_pointer_cast<T>(Obj());
  }

  /// Exact equality: texts agree in length and every byte, numbers compare by value, values of
  /// different types differ (text and memo excepted), two undefined values are equal (Null() only
  /// to Null()), arrays, hashes, callbacks and objects are equal when they are the same shared
  /// instance.
  friend bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::kArray) return a.array_ == b.array_;
    return SameTypeEqual(a, b);
  }

 private:
  static const Bytes& NoBytes();
  static const Number& Zero();
  [[noreturn]] static void NotA(const char* message);  // throws kestrin::Error
  static bool SameTypeEqual(const Value& a, const Value& b);

  // Values are copied, assigned and dropped on every record move and field read. A tagged union
  // keeps the common kinds (undefined, text, number, date, logical) to a few plain tests inline;
  // the shared kinds go out of line.
  enum class Kind : std::uint8_t {
    kUndefined,
    kText,
    kNumber,
    kDate,
    kLogical,
    kArray,  // from here on: shared references
    kHash,
    kCallback,
    kObject
  };
  bool IsShared() const { return kind_ >= Kind::kArray; }

  // These three take a value without a live member (just made, or destroyed).
  void CopyFrom(const Value& other) noexcept {
    kind_ = other.kind_;
    memo_ = other.memo_;
    null_ = other.null_;
    if (kind_ == Kind::kText) {
      new (&text_) Bytes(other.text_);
    } else if (kind_ == Kind::kNumber) {
      new (&number_) Number(other.number_);
    } else if (IsShared()) {
      CopyShared(other);
    } else {
      CopyScalar(other);
    }
  }
  void MoveFrom(Value&& other) noexcept {
    kind_ = other.kind_;
    memo_ = other.memo_;
    null_ = other.null_;
    if (kind_ == Kind::kText) {
      new (&text_) Bytes(std::move(other.text_));
    } else if (kind_ == Kind::kNumber) {
      new (&number_) Number(std::move(other.number_));
    } else if (IsShared()) {
      MoveShared(std::move(other));
    } else {
      CopyScalar(other);
    }
  }
  void CopyScalar(const Value& other) noexcept {
    if (kind_ == Kind::kDate) {
      new (&date_) Date(other.date_);
    } else if (kind_ == Kind::kLogical) {
      logical_ = other.logical_;
    }
  }
  void Destroy() noexcept {
    if (kind_ == Kind::kText) {
      text_.~Bytes();
    } else if (kind_ == Kind::kNumber) {
      number_.~Number();
    } else if (IsShared()) {
      DestroyShared();
    }
  }
  // Assignment between values of the same common kind; false for anything else.
  template <typename From>
  bool AssignSameKind(From&& other) noexcept {
    if (kind_ != other.kind_ || IsShared()) return false;
    if (kind_ == Kind::kText) {
      text_ = std::forward<From>(other).text_;
      memo_ = other.memo_;
    } else if (kind_ == Kind::kNumber) {
      number_ = std::forward<From>(other).number_;
    } else {
      null_ = other.null_;
      CopyScalar(other);
    }
    return true;
  }
  void CopyShared(const Value& other) noexcept;
  void MoveShared(Value&& other) noexcept;
  void DestroyShared() noexcept;

  Kind kind_ = Kind::kUndefined;
  bool memo_ = false;  // a text made as a memo
  bool null_ = false;  // an undefined value that stands for SQL NULL
  union {
    // Cleared storage until a kind's member is made: the compiler then never sees a member read
    // before it was written, on paths that the kind rules out.
    unsigned char raw_[sizeof(Number)]{};
    Bytes text_;
    Number number_;
    Date date_;
    bool logical_;
    std::shared_ptr<Array> array_;
    std::shared_ptr<Hash> hash_;
    std::shared_ptr<Function> callback_;
    std::shared_ptr<Object> object_;
  };
};

/// Writes the type letter and a readable form of the value (test frameworks find it by name).
void PrintTo(const Value& value, std::ostream* out);

/// The map of an "H" value: text keys to values, kept in insertion order. Its key matching can be
/// switched to ignore the letter case of ASCII letters; an existing key keeps its spelling.
///
/// Pointers and references to its values stay valid until an entry is erased or the map is
/// cleared or assigned; adding entries may move them.
///
/// Threads: a hash that the library fills (a query's row maps) may hold values that are made
/// when first looked at, also by const reads; like the query it belongs to, it is used by one
/// thread at a time.
class Hash {
 public:
  /// An empty map; keys match exactly unless `case_insensitive` is true.
  explicit Hash(bool case_insensitive = false);
  /// A copy of the entries (shared values stay shared) and of the key matching.
  Hash(const Hash& other);
  /// Takes the entries of `other`.
  Hash(Hash&& other) noexcept;
  /// Becomes a copy of `other`.
  Hash& operator=(const Hash& other);
  /// Takes the entries of `other`.
  Hash& operator=(Hash&& other) noexcept;
  ~Hash();

  /// Whether keys match without regard to the letter case of ASCII letters.
  bool CaseInsensitive() const { return case_insensitive_; }
  /// Switches the key matching; keys that then collide are all kept (the first one is found).
  void SetCaseInsensitive(bool on);

  /// The number of entries.
  std::size_t size() const { return entries_.size(); }
  /// Whether there is an entry under `key`.
  bool Has(std::string_view key) const { return Slot(key) != kNoSlot; }
  /// The value under `key`, or null when there is none.
  Value* Find(std::string_view key);
  /// The value under `key`, or null when there is none.
  const Value* Find(std::string_view key) const;
  /// The value under `key`, added as undefined when missing.
  Value& operator[](std::string_view key);
  /// Stores `value` under `key`, adding the key when missing.
  void Set(std::string_view key, Value value) { (*this)[key] = std::move(value); }
  /// Removes the entry under `key`; false when there was none.
  bool Erase(std::string_view key);
  /// Removes every entry.
  void Clear();

  /// The entries in insertion order: (key, value) pairs. Reaching an entry through them is a
  /// look at it (a value still to be made is made first). Valid as the map's references are.
  using const_iterator = std::vector<std::pair<std::string, Value>>::const_iterator;
  /// The first entry, in insertion order.
  const_iterator begin() const {
    MakeAllDeferred();
    return entries_.begin();
  }
  /// Past the last entry.
  const_iterator end() const { return entries_.end(); }

 private:
  // The library's own hot paths (a query's record moves) keep the positions of entries and defer
  // values to be made when first looked at; src/gates/hash_slots.hpp is their one door in.
  friend class gates::HashSlots;

  static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);
  struct Index;
  std::size_t Slot(std::string_view key) const;  // the entry's position, or kNoSlot
  void Reindex();
  // Makes the value of `slot` when it is still to be made, or every such value.
  void MakeDeferred(std::size_t slot) const;
  void MakeAllDeferred() const;

  bool case_insensitive_;
  std::uint64_t layout_;
  // Made values take their slot's place when first looked at, also through a const hash: the
  // hash holds the same values before and after, only made later.
  mutable std::vector<std::pair<std::string, Value>> entries_;
  std::unique_ptr<Index> index_;
  mutable std::vector<std::uint32_t> deferred_;  // per slot: its tag + 1, or 0 when made
  mutable std::size_t deferred_count_ = 0;
  mutable std::shared_ptr<gates::SlotMaker> maker_;  // set while deferred_count_ is not 0
};

// Text helpers that callers may use too; the library works with them throughout.
/// Whether the text holds only blanks, tabs, carriage returns and line feeds (or nothing).
bool IsBlankText(std::string_view text);
/// Leading blanks, tabs, CR and LF and trailing blanks removed; trailing tabs, CR and LF stay.
/// A view into `text`.
std::string_view TrimText(std::string_view text);
/// Whether `text` is well-formed enough to be UTF-8 text: every lead byte followed by the
/// continuation bytes it announces.
bool IsUtf8(std::string_view text);
/// Characters of a UTF-8 text (bytes that do not start a sequence are not counted).
std::size_t Utf8Length(std::string_view text);
/// The first `characters` characters of a UTF-8 text, never cutting inside a character; a view
/// into `text`.
std::string_view Utf8Prefix(std::string_view text, std::size_t characters);

}  // namespace kestrin
