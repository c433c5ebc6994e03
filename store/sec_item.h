// Keychain items on the Secret Service (libsecret).
//
// Items are described by queries and attribute dictionaries whose keys are the
// constants below, and the calls answer the keychain's status codes. A generic
// password is identified by its class, service, account, access group, keychain kind
// and synchronizable flag; its data is the item's secret. Items of locked
// collections are reached only while user interaction is allowed and no
// authentication context forbids it; otherwise the calls answer
// errSecInteractionNotAllowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "store/value.h"

namespace NuvStore::Sec {

using OSStatus = int32_t;
using Query = Value::Dictionary;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecNotAvailable = -25291;  // no Secret Service reachable
inline constexpr OSStatus errSecAuthFailed = -25293;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecNoAccessForItem = -25243;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;

// Query and attribute keys.
inline constexpr std::string_view kSecClass = "class";
inline constexpr std::string_view kSecAttrService = "service";
inline constexpr std::string_view kSecAttrAccount = "account";
inline constexpr std::string_view kSecAttrAccessGroup = "accessGroup";
inline constexpr std::string_view kSecAttrServer = "server";
inline constexpr std::string_view kSecAttrLabel = "label";
inline constexpr std::string_view kSecAttrSynchronizable = "synchronizable";
inline constexpr std::string_view kSecUseDataProtectionKeychain = "dataProtectionKeychain";
inline constexpr std::string_view kSecValueData = "valueData";
inline constexpr std::string_view kSecReturnData = "returnData";
inline constexpr std::string_view kSecReturnAttributes = "returnAttributes";
inline constexpr std::string_view kSecMatchLimit = "matchLimit";
inline constexpr std::string_view kSecUseAuthenticationUI = "authenticationUI";
// An authentication context: a dictionary whose "interactionNotAllowed" is true
// forbids unlocking prompts for the call.
inline constexpr std::string_view kSecUseAuthenticationContext = "authenticationContext";

// Values.
inline constexpr std::string_view kSecClassGenericPassword = "genp";
inline constexpr std::string_view kSecClassInternetPassword = "inet";
inline constexpr std::string_view kSecMatchLimitOne = "one";
inline constexpr std::string_view kSecMatchLimitAll = "all";

// An authentication context that forbids interaction.
Value::Dictionary quietAuthenticationContext();

// Finds items. With kSecReturnData the result is the data (Bytes); with
// kSecReturnAttributes a dictionary of the item's attributes (with the data under
// kSecValueData when both are asked); with kSecMatchLimitAll an array of those.
OSStatus SecItemCopyMatching(const Query& query, std::optional<Value>* result);
// Adds an item from its attributes and kSecValueData.
OSStatus SecItemAdd(const Query& attributes, std::optional<Value>* result);
// Changes the attributes or data of every item the query finds.
OSStatus SecItemUpdate(const Query& query, const Query& attributes);
OSStatus SecItemDelete(const Query& query);

// The process-wide switch that lets the keychain ask the user (to unlock a collection).
OSStatus SecKeychainGetUserInteractionAllowed(bool* allowed);
OSStatus SecKeychainSetUserInteractionAllowed(bool allowed);

}  // namespace NuvStore::Sec
