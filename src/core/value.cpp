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
  auto* whole = new char[size];
  std::memcpy(whole, data(), content);
  std::memset(whole + content, ' ', size - content);
  char* expected = nullptr;
  if (padded.compare_exchange_strong(expected, whole, std::memory_order_acq_rel)) return whole;
  delete[] whole;  // another thread padded it first
  return expected;
}

Bytes::Bytes(std::string_view bytes) : Bytes(bytes, 0) {}

Bytes::Bytes(std::string_view bytes, std::size_t trailing_blanks) {
  std::size_t size = bytes.size() + trailing_blanks;
  if (size == 0) return;
  rep_ = new (::operator new(sizeof(Rep) + bytes.size())) Rep{{1}, size, bytes.size()};
  if (!bytes.empty()) std::memcpy(rep_->data(), bytes.data(), bytes.size());
}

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

Value::Value(const char* text) : Value(std::string_view(text ? text : "")) {}

Value::Value(std::string_view text) : data_(TextData{Bytes(text), false}) {}

Value::Value(std::initializer_list<Value> elements) : data_(std::make_shared<Array>(elements)) {}

Value::Value(Function callback) {
  if (callback) data_ = std::make_shared<Function>(std::move(callback));
}

Value Value::Memo(std::string_view text) {
  Value value;
  value.data_ = TextData{Bytes(text), true};
  return value;
}

Value Value::MakeArray(std::size_t size) {
  return MakeArray(Array(size));
}

Value Value::MakeArray(Array elements) {
  Value value;
  value.data_ = std::make_shared<Array>(std::move(elements));
  return value;
}

Value Value::MakeHash() {
  Value value;
  value.data_ = std::make_shared<Hash>();
  return value;
}

char Value::Type() const {
  switch (data_.index()) {
    case 0:
      return 'U';
    case 1:
      return std::get<TextData>(data_).memo ? 'M' : 'C';
    case 2:
      return 'N';
    case 3:
      return 'D';
    case 4:
      return 'L';
    case 5:
      return 'A';
    case 6:
      return 'H';
    case 7:
      return 'B';
    default:
      return 'O';
  }
}

bool Value::IsEmpty() const {
  switch (data_.index()) {
    case 0:
      return true;
    case 1:
      return IsBlankText(View());
    case 2:
      return std::get<Number>(data_).IsZero();
    case 3:
      return std::get<Date>(data_).IsEmpty();
    case 4:
      return !std::get<bool>(data_);
    case 5:
    case 6:
      return Len() == 0;
    default:
      return false;
  }
}

std::size_t Value::Len() const {
  if (const TextData* text = std::get_if<TextData>(&data_)) return text->bytes.size();
  if (IsArray()) return std::get<std::shared_ptr<Array>>(data_)->size();
  if (IsHash()) return std::get<std::shared_ptr<Hash>>(data_)->size();
  return 0;
}

Value& Value::operator[](std::size_t index) const {
  Array& elements = Elements();
  if (index >= elements.size()) throw Error("Bound error: array access");
  return elements[index];
}

Value Value::Call(const std::vector<Value>& args) const {
  if (!IsCallback()) throw Error("Argument error: callback expected");
  return (*std::get<std::shared_ptr<Function>>(data_))(args);
}

std::shared_ptr<Object> Value::Obj() const {
  const auto* object = std::get_if<std::shared_ptr<Object>>(&data_);
  return object ? *object : nullptr;
}

bool Value::SameTypeEqual(const Value& a, const Value& b) {
  switch (a.data_.index()) {
    case 0:
      return true;
    case 1:
      return a.View() == b.View();
    case 2:
      return a.Num() == b.Num();
    case 3:
      return a.AsDate() == b.AsDate();
    case 4:
      return a.AsBool() == b.AsBool();
    case 5:
      return std::get<5>(a.data_) == std::get<5>(b.data_);  // shared references: the same instance
    case 6:
      return std::get<6>(a.data_) == std::get<6>(b.data_);
    case 7:
      return std::get<7>(a.data_) == std::get<7>(b.data_);
    default:
      return a.Obj() == b.Obj();
  }
}

void PrintTo(const Value& value, std::ostream* out) {
  *out << value.Type() << ':';
  switch (value.Type()) {
    case 'C':
    case 'M':
      *out << '"' << value.View() << '"';
      break;
    case 'N':
      *out << value.Num().Digits();
      break;
    case 'D':
      *out << value.AsDate().Year() << '-' << value.AsDate().Month() << '-' << value.AsDate().Day();
      break;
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
