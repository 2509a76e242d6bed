#pragma once

// A small JSON reader for card descriptions: objects, arrays, strings (with \u escapes turned
// into UTF-8), numbers, true/false/null. Nesting is limited, so hostile input cannot exhaust the
// stack.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qx::decklink::sim {

class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;

    JsonValue() = default;
    explicit JsonValue(bool b) : v_(b) {}
    explicit JsonValue(double d) : v_(d) {}
    explicit JsonValue(std::string s) : v_(std::move(s)) {}
    explicit JsonValue(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
    explicit JsonValue(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isNumber() const { return std::holds_alternative<double>(v_); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(v_); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(v_); }

    // Typed reads with a fallback when the value has another type.
    bool toBool(bool fallback = false) const { return isBool() ? std::get<bool>(v_) : fallback; }
    double toNumber(double fallback = 0) const { return isNumber() ? std::get<double>(v_) : fallback; }
    std::string toString(const std::string& fallback = {}) const {
        return isString() ? std::get<std::string>(v_) : fallback;
    }
    const Array& array() const;   // empty unless an array
    const Object& object() const; // empty unless an object
    // Member of an object; a null value when absent or not an object.
    const JsonValue& operator[](const std::string& key) const;
    bool has(const std::string& key) const;

private:
    std::variant<std::monostate, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> v_;
};

// Parses a whole document. On failure returns a null value and sets *error (when given) to a
// short description with the byte offset.
JsonValue parseJson(std::string_view text, std::string* error = nullptr);

} // namespace qx::decklink::sim
