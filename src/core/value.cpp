/*
 * Stores texts in heap blocks and builds, copies, compares and prints values that hold one of
 * several kinds. `kind_` tells which storage member is alive, and the constructors, factories and
 * the Shared helpers create or destroy that member by hand to match it. Arrays, hashes, callbacks
 * and objects sit behind a shared_ptr, so copies refer to one instance and equality means the same
 * instance. A text block holds only its content; its trailing blanks are a count until Pad writes
 * them out.
 */
#include "kestrin/value.hpp"

#include <atomic>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "kestrin/error.hpp"

namespace kestrin {

// Bytes --------------------------------------------------------------------------------------

const char* Bytes::Rep::Pad() {
  // Writes the text out in full, blanks included: content "ab" with size 5 becomes "ab" and three
  // blanks. The block stays in `padded` until Free deletes it.
  auto* whole = new char[size];
  std::memcpy(whole, data(), content);
  std::memset(whole + content, ' ', size - content);
  char* expected = nullptr;
  // Threads may pad the same text at once, but only one block is published. On failure `expected`
  // receives the winner's pointer, which is returned after the losing block is deleted.
  if (padded.compare_exchange_strong(expected, whole, std::memory_order_acq_rel)) return whole;
  delete[] whole;  // another thread padded it first
  return expected;
}

Bytes::Bytes(std::string_view bytes) : Bytes(bytes, 0) {}

// Allocates the Rep and the content in one block, without room for the blanks: 2 bytes with 3
// blanks give size 5 and content 2. A total size of 0 allocates nothing and leaves `rep_` as it
// was by default.
Bytes::Bytes(std::string_view bytes, std::size_t trailing_blanks) {
  std::size_t size = bytes.size() + trailing_blanks;
  if (size == 0) return;
  rep_ = new (::operator new(sizeof(Rep) + bytes.size())) Rep{{1}, size, bytes.size()};
  if (!bytes.empty()) std::memcpy(rep_->data(), bytes.data(), bytes.size());
}

// Undoes the constructor's placement new: the destructor runs by hand, then one operator delete
// releases header and content together. `padded` is an allocation of its own and may be null,
// which delete[] accepts.
void Bytes::Free(Rep* rep) noexcept {
  delete[] rep->padded.load(std::memory_order_acquire);
  rep->~Rep();
  ::operator delete(rep);
}

// Value --------------------------------------------------------------------------------------

namespace {

const Bytes kNoBytes;
const Number kZero = Number::Integer(0);

}  // namespace

const Bytes& Value::NoBytes() {
  return kNoBytes;
}

const Number& Value::Zero() {
  return kZero;
}

void Value::NotA(const char* message) {
  throw Error(message);
}

// A null pointer becomes an empty text, as a string_view must not be built from null.
Value::Value(const char* text) : Value(std::string_view(text ? text : "")) {}

Value::Value(std::string_view text) : Value(Bytes(text)) {}

Value::Value(std::initializer_list<Value> elements) : kind_(Kind::kArray) {
  new (&array_) std::shared_ptr<Array>(std::make_shared<Array>(elements));
}

Value::Value(Function callback) {
  // An empty function leaves the value as default-constructed, so a callback value made here can
  // be called.
  if (!callback) return;
  auto shared = std::make_shared<Function>(std::move(callback));
  kind_ = Kind::kCallback;
  new (&callback_) std::shared_ptr<Function>(std::move(shared));
}

// A memo is stored like any other text; only the `memo_` flag differs, which makes Type give 'M'
// instead of 'C'.
Value Value::Memo(std::string_view text) {
  Value value = Value(Bytes(text));  // not braces: a brace list is an array
  value.memo_ = true;
  return value;
}

Value Value::MakeArray(std::size_t size) {
  return MakeArray(Array(size));
}

Value Value::MakeArray(Array elements) {
  // Allocates before `kind_` is changed, so a failed allocation cannot leave a value whose kind
  // names a member that was never built.
  auto shared = std::make_shared<Array>(std::move(elements));
  Value value;
  value.kind_ = Kind::kArray;
  // Placement new starts the member's life; a plain assignment would treat raw storage as a live
  // shared_ptr.
  new (&value.array_) std::shared_ptr<Array>(std::move(shared));
  return value;
}

Value Value::MakeHash() {
  auto shared = std::make_shared<Hash>();
  Value value;
  value.kind_ = Kind::kHash;
  new (&value.hash_) std::shared_ptr<Hash>(std::move(shared));
  return value;
}

// REQUIRES: `kind_` already equals other.kind_, is a shared kind, and no shared member is alive
// here yet. The default case stands for objects, so a number or date must not get here.
void Value::CopyShared(const Value& other) noexcept {
  switch (kind_) {
    case Kind::kArray:
      new (&array_) std::shared_ptr<Array>(other.array_);
      break;
    case Kind::kHash:
      new (&hash_) std::shared_ptr<Hash>(other.hash_);
      break;
    case Kind::kCallback:
      new (&callback_) std::shared_ptr<Function>(other.callback_);
      break;
    default:
      new (&object_) std::shared_ptr<Object>(other.object_);
      break;
  }
}

// Same conditions as CopyShared. The pointer left in `other` is empty but still alive, so it still
// has to be destroyed under its old kind.
void Value::MoveShared(Value&& other) noexcept {
  switch (kind_) {
    case Kind::kArray:
      new (&array_) std::shared_ptr<Array>(std::move(other.array_));
      break;
    case Kind::kHash:
      new (&hash_) std::shared_ptr<Hash>(std::move(other.hash_));
      break;
    case Kind::kCallback:
      new (&callback_) std::shared_ptr<Function>(std::move(other.callback_));
      break;
    default:
      new (&object_) std::shared_ptr<Object>(std::move(other.object_));
      break;
  }
}

// Must run while `kind_` still names the live member; it does not change `kind_`, so the caller
// has to set a new kind or build a new member before the value is used again.
void Value::DestroyShared() noexcept {
  switch (kind_) {
    case Kind::kArray:
      array_.~shared_ptr();
      break;
    case Kind::kHash:
      hash_.~shared_ptr();
      break;
    case Kind::kCallback:
      callback_.~shared_ptr();
      break;
    default:
      object_.~shared_ptr();
      break;
  }
}

char Value::Type() const {
  switch (kind_) {
    case Kind::kUndefined:
      return 'U';
    case Kind::kText:
      return memo_ ? 'M' : 'C';
    case Kind::kNumber:
      return 'N';
    case Kind::kDate:
      return 'D';
    case Kind::kLogical:
      return 'L';
    case Kind::kArray:
      return 'A';
    case Kind::kHash:
      return 'H';
    case Kind::kCallback:
      return 'B';
    case Kind::kObject:
      break;
  }
  return 'O';
}

// A text of white space alone is empty, as are zero, false, and an array or hash without elements;
// callbacks and objects never are.
bool Value::IsEmpty() const {
  switch (kind_) {
    case Kind::kUndefined:
      return true;
    case Kind::kText:
      return IsBlankText(View());
    case Kind::kNumber:
      return number_.IsZero();
    case Kind::kDate:
      return date_.IsEmpty();
    case Kind::kLogical:
      return !logical_;
    case Kind::kArray:
    case Kind::kHash:
      return Len() == 0;
    case Kind::kCallback:
    case Kind::kObject:
      break;
  }
  return false;
}

std::size_t Value::Len() const {
  if (IsText()) return text_.size();
  if (IsArray()) return array_->size();
  if (IsHash()) return hash_->size();
  return 0;
}

// Positions count from 0, so an index equal to the size throws. Though the method is const, the
// element can be changed, and the change shows in every copy that shares the array.
Value& Value::operator[](std::size_t index) const {
  Array& elements = Elements();
  if (index >= elements.size()) throw Error("Bound error: array access");
  return elements[index];
}

Value Value::Call(const std::vector<Value>& args) const {
  if (!IsCallback()) throw Error("Argument error: callback expected");
  return (*callback_)(args);
}

std::shared_ptr<Object> Value::Obj() const {
  return IsObject() ? object_ : nullptr;
}

// REQUIRES: both values have the same kind, since only a.kind_ is examined before the matching
// member of `b` is read.
bool Value::SameTypeEqual(const Value& a, const Value& b) {
  switch (a.kind_) {
    case Kind::kUndefined:
      // Tells NULL from plain undefined: they share a kind but are not equal.
      return a.null_ == b.null_;
    case Kind::kText:
      // The memo flag is not compared, so a memo equals an ordinary text with the same bytes.
      return a.View() == b.View();
    case Kind::kNumber:
      return a.number_ == b.number_;
    case Kind::kDate:
      return a.date_ == b.date_;
    case Kind::kLogical:
      return a.logical_ == b.logical_;
    case Kind::kArray:  // shared references: the same instance
      return a.array_ == b.array_;
    case Kind::kHash:
      return a.hash_ == b.hash_;
    case Kind::kCallback:
      return a.callback_ == b.callback_;
    case Kind::kObject:
      break;
  }
  return a.object_ == b.object_;
}

// Writes the type letter, a colon and the content, calling itself for array elements: an array of
// "a" and true gives A:{C:"a", L:.T.}. Hashes, callbacks and objects show only their letter and
// colon.
void PrintTo(const Value& value, std::ostream* out) {
  *out << value.Type() << ':';
  if (value.IsNull()) *out << "NULL";
  switch (value.Type()) {
    case 'C':
    case 'M':
      *out << '"' << value.View() << '"';
      break;
    case 'N':
      *out << value.Num().Digits();
      break;
    case 'D': {
      const Date::Ymd parts = value.AsDate().ToYmd();
      *out << parts.year << '-' << parts.month << '-' << parts.day;
      break;
    }
    case 'L':
      *out << (value.AsBool() ? ".T." : ".F.");
      break;
    case 'A':
      *out << '{';
      for (std::size_t i = 0; i < value.Len(); ++i) {
        if (i > 0) *out << ", ";
        PrintTo(value[i], out);
      }
      *out << '}';
      break;
    default:
      break;
  }
}

}  // namespace kestrin
