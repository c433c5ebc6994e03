/*
 * Implements a small tree of variant values: a value holds one scalar, string, byte block,
 * dictionary or list, and the two containers hold further values by reference-counted handle.
 * Typed setters on a container put a fresh value in the slot and let that value store the data,
 * while typed getters fetch the value and ask it, falling back to a default when it is absent or
 * of another type. Setting and getting share handles, so edits through one holder are seen by the
 * others; Copy is the way to get an independent tree. Containers do not accept null handles, and
 * the code that walks them dereferences entries without checking.
 */
#include <algorithm>
#include <cstring>

#include "platform/cef/cef_values.h"

// ---- CefValue ----

CefRefPtr<CefValue> CefValue::Create() { return CefRefPtr<CefValue>(new CefValue()); }

// Every setter goes through here first, so at most one payload is set at a time. GetBinary,
// GetDictionary and GetList depend on this: they return their handle without looking at the type.
void CefValue::Reset() {
  type_ = VTYPE_NULL;
  bool_ = false;
  int_ = 0;
  double_ = 0;
  string_.clear();
  binary_ = nullptr;
  dictionary_ = nullptr;
  list_ = nullptr;
}

// Types are compared before contents, so the integer 1 and the double 1.0 differ even though
// GetDouble gives 1.0 for both. A NaN equals itself only through the same-object shortcut.
bool CefValue::IsEqual(CefRefPtr<CefValue> that) const {
  if (!that) return false;
  if (that.get() == this) return true;
  if (type_ != that->type_) return false;
  switch (type_) {
    case VTYPE_INVALID:
    case VTYPE_NULL:
      return true;
    case VTYPE_BOOL:
      return bool_ == that->bool_;
    case VTYPE_INT:
      return int_ == that->int_;
    case VTYPE_DOUBLE:
      return double_ == that->double_;
    case VTYPE_STRING:
      return string_ == that->string_;
    case VTYPE_BINARY:
      // The handle can be dereferenced because the setters choose a container or binary type only
      // together with a non-null handle.
      return binary_->IsEqual(that->binary_);
    case VTYPE_DICTIONARY:
      return dictionary_->IsEqual(that->dictionary_);
    case VTYPE_LIST:
      return list_->IsEqual(that->list_);
  }
  return false;
}

// A deep copy: binary data, dictionaries and lists are copied in turn, so changes to the copy do
// not reach the original.
CefRefPtr<CefValue> CefValue::Copy() const {
  CefRefPtr<CefValue> copy = Create();
  copy->type_ = type_;
  copy->bool_ = bool_;
  copy->int_ = int_;
  copy->double_ = double_;
  copy->string_ = string_;
  if (binary_) copy->binary_ = binary_->Copy();
  if (dictionary_) copy->dictionary_ = dictionary_->Copy();
  if (list_) copy->list_ = list_->Copy();
  return copy;
}

bool CefValue::GetBool() const { return type_ == VTYPE_BOOL && bool_; }
int CefValue::GetInt() const { return type_ == VTYPE_INT ? int_ : 0; }
// The one getter that converts: an integer 2 reads as 2.0. The reverse does not hold, since GetInt
// on a double 2.0 gives 0.
double CefValue::GetDouble() const {
  if (type_ == VTYPE_DOUBLE) return double_;
  if (type_ == VTYPE_INT) return int_;
  return 0;
}
CefString CefValue::GetString() const { return type_ == VTYPE_STRING ? string_ : std::string(); }
CefRefPtr<CefBinaryValue> CefValue::GetBinary() const { return binary_; }
// Hands out the stored dictionary itself, so writing through the result changes this value. It is
// null for every other type.
CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() const { return dictionary_; }
CefRefPtr<CefListValue> CefValue::GetList() const { return list_; }

bool CefValue::SetNull() {
  Reset();
  return true;
}
bool CefValue::SetBool(bool value) {
  Reset();
  type_ = VTYPE_BOOL;
  bool_ = value;
  return true;
}
bool CefValue::SetInt(int value) {
  Reset();
  type_ = VTYPE_INT;
  int_ = value;
  return true;
}
bool CefValue::SetDouble(double value) {
  Reset();
  type_ = VTYPE_DOUBLE;
  double_ = value;
  return true;
}
bool CefValue::SetString(const CefString& value) {
  std::string copy = value;  // `value` may be this value's own string
  Reset();
  type_ = VTYPE_STRING;
  string_ = std::move(copy);
  return true;
}
// A null handle leaves the value as VTYPE_NULL and still returns true. Taking the parameter by
// value keeps the data alive through Reset even when it is this value's own binary.
bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> value) {
  Reset();
  if (value) {
    type_ = VTYPE_BINARY;
    binary_ = value;
  }
  return true;
}
// Stores the handle and not a copy, so later edits to the dictionary show up here. Null turns the
// value into VTYPE_NULL, as in SetBinary.
bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
  Reset();
  if (value) {
    type_ = VTYPE_DICTIONARY;
    dictionary_ = value;
  }
  return true;
}
bool CefValue::SetList(CefRefPtr<CefListValue> value) {
  Reset();
  if (value) {
    type_ = VTYPE_LIST;
    list_ = value;
  }
  return true;
}

// ---- CefBinaryValue ----

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t size) {
  CefRefPtr<CefBinaryValue> value(new CefBinaryValue());
  // Null data or a zero size gives an empty object, not a null handle.
  if (data && size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    value->bytes_.assign(bytes, bytes + size);
  }
  return value;
}

bool CefBinaryValue::IsEqual(CefRefPtr<CefBinaryValue> that) const {
  return that && that->bytes_ == bytes_;
}

CefRefPtr<CefBinaryValue> CefBinaryValue::Copy() const {
  return Create(bytes_.data(), bytes_.size());
}

size_t CefBinaryValue::GetData(void* buffer, size_t size, size_t offset) const {
  // Rejecting an offset at or past the end also keeps the subtraction below from wrapping around.
  // With 10 bytes, offset 6 and size 8, the count is min(8, 4) = 4.
  if (!buffer || offset >= bytes_.size()) return 0;
  size_t count = std::min(size, bytes_.size() - offset);
  std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}

// ---- CefDictionaryValue ----

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
  return CefRefPtr<CefDictionaryValue>(new CefDictionaryValue());
}

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) const {
  if (!that) return false;
  if (that.get() == this) return true;
  // Equal sizes let the loop test only one iterator for the end. The walk in step also needs both
  // maps to yield their keys in the same order.
  if (that->entries_.size() != entries_.size()) return false;
  auto mine = entries_.begin();
  auto theirs = that->entries_.begin();
  for (; mine != entries_.end(); ++mine, ++theirs) {
    if (mine->first != theirs->first || !mine->second->IsEqual(theirs->second)) return false;
  }
  return true;
}

namespace {
// Only dictionaries and lists count as empty; an empty string or a null value does not.
bool IsEmptyContainer(const CefRefPtr<CefValue>& value) {
  if (value->GetType() == VTYPE_DICTIONARY) return value->GetDictionary()->GetSize() == 0;
  if (value->GetType() == VTYPE_LIST) return value->GetList()->GetSize() == 0;
  return false;
}
}  // namespace

// Copies every entry deeply. With exclude_empty_children set, empty dictionaries and lists are
// left out at each level of nested dictionaries, but dictionaries inside a list are not pruned,
// because the list's Copy takes no such flag.
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) const {
  CefRefPtr<CefDictionaryValue> copy = Create();
  for (const auto& [key, value] : entries_) {
    CefRefPtr<CefValue> child = value->Copy();
    if (exclude_empty_children && child->GetType() == VTYPE_DICTIONARY) {
      // Pruning comes before the emptiness test so that a dictionary emptied by it is dropped too:
      // {"a":{"b":{}}} loses "b", then "a", and ends up as {}.
      child->SetDictionary(child->GetDictionary()->Copy(true));
    }
    if (exclude_empty_children && IsEmptyContainer(child)) continue;
    copy->entries_.emplace(key, child);
  }
  return copy;
}

bool CefDictionaryValue::Clear() {
  entries_.clear();
  return true;
}
bool CefDictionaryValue::HasKey(const CefString& key) const { return entries_.count(key) > 0; }
bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  // Keys are appended, so anything already in `keys` stays there.
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return true;
}
bool CefDictionaryValue::Remove(const CefString& key) { return entries_.erase(key) > 0; }

// A missing key gives VTYPE_INVALID, whereas a key stored with SetNull gives VTYPE_NULL.
CefValueType CefDictionaryValue::GetType(const CefString& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? VTYPE_INVALID : it->second->GetType();
}
// Returns the stored value itself, so setting it changes this dictionary's entry. Null means that
// the key is absent.
CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}
// False may mean a stored false, a missing key or another type; GetType tells these apart. The
// other typed getters fall back to their defaults in the same way.
bool CefDictionaryValue::GetBool(const CefString& key) const {
  auto value = GetValue(key);
  return value && value->GetBool();
}
int CefDictionaryValue::GetInt(const CefString& key) const {
  auto value = GetValue(key);
  return value ? value->GetInt() : 0;
}
double CefDictionaryValue::GetDouble(const CefString& key) const {
  auto value = GetValue(key);
  return value ? value->GetDouble() : 0;
}
CefString CefDictionaryValue::GetString(const CefString& key) const {
  auto value = GetValue(key);
  return value ? value->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) const {
  auto value = GetValue(key);
  return value ? value->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) const {
  auto value = GetValue(key);
  return value ? value->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) const {
  auto value = GetValue(key);
  return value ? value->GetList() : nullptr;
}

// Puts a new value under the key instead of resetting the old one, so a handle obtained earlier
// from GetValue keeps its old contents and is no longer connected to the dictionary.
CefRefPtr<CefValue> CefDictionaryValue::Slot(const CefString& key) {
  CefRefPtr<CefValue> value = CefValue::Create();
  entries_[key] = value;
  return value;
}
bool CefDictionaryValue::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
  // Refusing null keeps the rule that every entry has a value object, which Copy and IsEqual rely
  // on.
  if (!value) return false;
  entries_[key] = value;
  return true;
}
bool CefDictionaryValue::SetNull(const CefString& key) { return Slot(key)->SetNull(); }
bool CefDictionaryValue::SetBool(const CefString& key, bool value) {
  return Slot(key)->SetBool(value);
}
bool CefDictionaryValue::SetInt(const CefString& key, int value) {
  return Slot(key)->SetInt(value);
}
bool CefDictionaryValue::SetDouble(const CefString& key, double value) {
  return Slot(key)->SetDouble(value);
}
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
  return Slot(key)->SetString(value);
}
bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
  // Null is tested before Slot runs, so a refused call leaves any existing entry as it was.
  // CefValue::SetBinary differs: there null clears the value and succeeds.
  return value && Slot(key)->SetBinary(value);
}
bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  return value && Slot(key)->SetDictionary(value);
}
bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  return value && Slot(key)->SetList(value);
}

// ---- CefListValue ----

CefRefPtr<CefListValue> CefListValue::Create() {
  return CefRefPtr<CefListValue>(new CefListValue());
}

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) const {
  if (!that) return false;
  if (that.get() == this) return true;
  if (that->items_.size() != items_.size()) return false;
  // Position matters: lists with the same items in another order are not equal.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->IsEqual(that->items_[i])) return false;
  }
  return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> copy = Create();
  for (const auto& item : items_) copy->items_.push_back(item->Copy());
  return copy;
}

bool CefListValue::SetSize(size_t size) {
  size_t old_size = items_.size();
  items_.resize(size);
  // resize fills new places with null handles, so each gets a VTYPE_NULL value here. Growing from
  // 2 to 4 fills indexes 2 and 3; when shrinking, the loop does not run and the tail is dropped.
  for (size_t i = old_size; i < size; ++i) items_[i] = CefValue::Create();
  return true;
}
bool CefListValue::Clear() {
  items_.clear();
  return true;
}
bool CefListValue::Remove(size_t index) {
  if (index >= items_.size()) return false;
  // Later items move down by one, so indexes held by a caller beyond this point no longer fit.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

// VTYPE_INVALID marks an index past the end; a gap filled by SetSize reports VTYPE_NULL.
CefValueType CefListValue::GetType(size_t index) const {
  return index < items_.size() ? items_[index]->GetType() : VTYPE_INVALID;
}
CefRefPtr<CefValue> CefListValue::GetValue(size_t index) const {
  // The list keeps sharing the returned value, so changes made through it are visible in the list.
  return index < items_.size() ? items_[index] : nullptr;
}
bool CefListValue::GetBool(size_t index) const {
  auto value = GetValue(index);
  return value && value->GetBool();
}
int CefListValue::GetInt(size_t index) const {
  auto value = GetValue(index);
  return value ? value->GetInt() : 0;
}
double CefListValue::GetDouble(size_t index) const {
  auto value = GetValue(index);
  return value ? value->GetDouble() : 0;
}
CefString CefListValue::GetString(size_t index) const {
  auto value = GetValue(index);
  return value ? value->GetString() : CefString();
}
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) const {
  auto value = GetValue(index);
  return value ? value->GetBinary() : nullptr;
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  auto value = GetValue(index);
  return value ? value->GetDictionary() : nullptr;
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  auto value = GetValue(index);
  return value ? value->GetList() : nullptr;
}

// Writing past the end grows the list: index 3 in a list of one item makes the size 4, with nulls
// at 1 and 2. An existing item is replaced by a new value, so older handles to it are cut off.
CefRefPtr<CefValue> CefListValue::Slot(size_t index) {
  if (index >= items_.size()) SetSize(index + 1);
  items_[index] = CefValue::Create();
  return items_[index];
}
bool CefListValue::SetValue(size_t index, CefRefPtr<CefValue> value) {
  // Checked before growing, so a refused call changes neither the size nor the items.
  if (!value) return false;
  if (index >= items_.size()) SetSize(index + 1);
  items_[index] = value;
  return true;
}
bool CefListValue::SetNull(size_t index) { return Slot(index)->SetNull(); }
bool CefListValue::SetBool(size_t index, bool value) { return Slot(index)->SetBool(value); }
bool CefListValue::SetInt(size_t index, int value) { return Slot(index)->SetInt(value); }
bool CefListValue::SetDouble(size_t index, double value) { return Slot(index)->SetDouble(value); }
bool CefListValue::SetString(size_t index, const CefString& value) {
  return Slot(index)->SetString(value);
}
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
  // As with the dictionary setters, null fails before Slot can grow the list or replace an item.
  return value && Slot(index)->SetBinary(value);
}
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  return value && Slot(index)->SetDictionary(value);
}
// The list is stored by handle, so the caller's later edits to it appear inside this one.
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  return value && Slot(index)->SetList(value);
}
