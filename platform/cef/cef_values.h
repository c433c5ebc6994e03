// The value family: CefValue holds one value of any JSON type (plus binary);
// CefDictionaryValue, CefListValue and CefBinaryValue are the containers.
//
// Containers hold their children by reference: Set* stores the object it is given and
// Get* returns the stored object, so a dictionary taken out of a parent and changed
// changes the parent too. Copy() makes a deep, independent copy. Never insert a
// container into itself (directly or through a child): the cycle would never be freed.
// Values are not thread-safe; hand one to another thread only as a whole.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "platform/cef/cef_base.h"
#include "platform/cef/cef_string.h"

enum CefValueType {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

// One value of any type. A new value is null.
class CefValue final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefValue> Create();

  bool IsValid() const { return true; }
  bool IsSame(CefRefPtr<CefValue> that) const { return that.get() == this; }
  // Deep comparison of type and content.
  bool IsEqual(CefRefPtr<CefValue> that) const;
  CefRefPtr<CefValue> Copy() const;

  CefValueType GetType() const { return type_; }
  // Getters return the type's zero value (false, 0, "", null) for another type.
  bool GetBool() const;
  int GetInt() const;
  // An int value reads as a double too.
  double GetDouble() const;
  CefString GetString() const;
  CefRefPtr<CefBinaryValue> GetBinary() const;
  CefRefPtr<CefDictionaryValue> GetDictionary() const;
  CefRefPtr<CefListValue> GetList() const;

  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  // Setting a null container makes the value null.
  bool SetBinary(CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
  bool SetList(CefRefPtr<CefListValue> value);

 private:
  CefValue() = default;
  void Reset();

  CefValueType type_ = VTYPE_NULL;
  bool bool_ = false;
  int int_ = 0;
  double double_ = 0;
  std::string string_;
  CefRefPtr<CefBinaryValue> binary_;
  CefRefPtr<CefDictionaryValue> dictionary_;
  CefRefPtr<CefListValue> list_;

  NUV_CEF_REFCOUNTING(CefValue);
};

// Immutable bytes.
class CefBinaryValue final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t size);

  bool IsValid() const { return true; }
  bool IsSame(CefRefPtr<CefBinaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) const;
  CefRefPtr<CefBinaryValue> Copy() const;

  const void* GetRawData() const { return bytes_.data(); }
  size_t GetSize() const { return bytes_.size(); }
  // Copies up to `size` bytes from `offset` into `buffer`; returns how many it copied.
  size_t GetData(void* buffer, size_t size, size_t offset) const;

 private:
  CefBinaryValue() = default;
  std::vector<unsigned char> bytes_;

  NUV_CEF_REFCOUNTING(CefBinaryValue);
};

// String keys to values, kept in key order.
class CefDictionaryValue final : public CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;

  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() const { return true; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) const;
  // A deep copy; with `exclude_empty_children`, empty dictionaries and lists are left out.
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children = false) const;

  size_t GetSize() const { return entries_.size(); }
  bool Clear();
  bool HasKey(const CefString& key) const;
  bool GetKeys(KeyList& keys) const;
  bool Remove(const CefString& key);

  // VTYPE_INVALID for a missing key.
  CefValueType GetType(const CefString& key) const;
  // Null for a missing key.
  CefRefPtr<CefValue> GetValue(const CefString& key) const;
  bool GetBool(const CefString& key) const;
  int GetInt(const CefString& key) const;
  double GetDouble(const CefString& key) const;
  CefString GetString(const CefString& key) const;
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) const;
  CefRefPtr<CefListValue> GetList(const CefString& key) const;

  // Setters return false (and change nothing) for a null value or container.
  bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

 private:
  CefDictionaryValue() = default;
  CefRefPtr<CefValue> Slot(const CefString& key);

  std::map<std::string, CefRefPtr<CefValue>> entries_;

  NUV_CEF_REFCOUNTING(CefDictionaryValue);
};

// An ordered list of values. Setting past the end grows the list with nulls.
class CefListValue final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() const { return true; }
  bool IsSame(CefRefPtr<CefListValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefListValue> that) const;
  CefRefPtr<CefListValue> Copy() const;

  // Shrinks or grows (with nulls) to `size` entries.
  bool SetSize(size_t size);
  size_t GetSize() const { return items_.size(); }
  bool Clear();
  bool Remove(size_t index);

  CefValueType GetType(size_t index) const;
  CefRefPtr<CefValue> GetValue(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  CefString GetString(size_t index) const;
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
  CefRefPtr<CefListValue> GetList(size_t index) const;

  bool SetValue(size_t index, CefRefPtr<CefValue> value);
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const CefString& value);
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);

 private:
  CefListValue() = default;
  CefRefPtr<CefValue> Slot(size_t index);

  std::vector<CefRefPtr<CefValue>> items_;

  NUV_CEF_REFCOUNTING(CefListValue);
};
