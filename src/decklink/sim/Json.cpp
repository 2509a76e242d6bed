/*
 * Parses JSON text into a tree of JsonValue and gives forgiving read access to it. A recursive
 * descent parser moves one position through the text; each routine returns false on failure, and
 * its callers pass that straight up to parseJson. Failure yields a null value plus a message,
 * never a partial tree. Lookups on a missing key or a wrong type return shared empty values, so
 * callers can chain them without checking each step.
 */
#include "decklink/sim/Json.h"

#include <charconv>
#include <cstdlib>
#include <system_error>
#include <string>

namespace qx::decklink::sim {

namespace {

// Lookups return references, so the fallbacks must outlive the call; these constants serve every
// miss.
const JsonValue kNull;
const JsonValue::Array kEmptyArray;
const JsonValue::Object kEmptyObject;
// Bounds the recursion so that deeply nested input gives an error instead of exhausting the stack.
// The outermost value is at depth 0, so depth 64 still passes and 65 fails.
constexpr int kMaxDepth = 64;

// State for one parse. The text is only viewed, so it must outlive the parser.
struct Parser {
    std::string_view s;
    std::size_t pos = 0;
    std::string error;

    // Keeps the first message, which is the one nearest the cause. Returning false lets callers
    // report and leave in one statement.
    bool fail(const std::string& what) {
        if (error.empty())
            error = what + " at offset " + std::to_string(pos);
        return false;
    }
    void skipSpace() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\n' || s[pos] == '\r'))
            ++pos;
    }
    // The substring is cut short at the end of the text, so a truncated word such as "tru"
    // compares unequal rather than reading past the end.
    bool literal(std::string_view word) {
        if (s.substr(pos, word.size()) != word)
            return fail("unexpected text");
        pos += word.size();
        return true;
    }
    // Picks one to four bytes by the size of the code point, with the payload split into groups of
    // six bits from the right. For example, 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
    static void appendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    // Reads exactly four digits, with the position already past the "u". Each digit shifts the
    // earlier ones up by four bits, so "00e9" gives 0xE9.
    bool hex4(unsigned& out) {
        if (pos + 4 > s.size())
            return fail("short \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s[pos++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= unsigned(c - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }
    // Called with the position on the opening quote; on success it ends just after the closing
    // one. Bytes from 0x80 up are copied as they are, without checking that they form valid UTF-8.
    bool string(std::string& out) {
        ++pos; // opening quote
        while (pos < s.size()) {
            const char c = s[pos++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: without it, UTF-8 bytes would be negative and
            // be rejected as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (pos >= s.size())
                break;
            const char e = s[pos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp))
                    return false;
                // Code points above 0xFFFF arrive as two escapes. D83D followed by DE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high half followed by an escape that
                // is not a low half is an error.
                if (cp >= 0xD800 && cp < 0xDC00 && pos + 6 <= s.size() && s[pos] == '\\' && s[pos + 1] == 'u') {
                    pos += 2;
                    unsigned low = 0;
                    if (!hex4(low))
                        return false;
                    if (low >= 0xDC00 && low < 0xE000)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    else
                        return fail("bad surrogate pair");
                } else if (cp >= 0xD800 && cp < 0xE000) {
                    // A surrogate half standing alone has no valid UTF-8 form, so the replacement
                    // character takes its place.
                    cp = 0xFFFD;
                }
                appendUtf8(out, cp);
                break;
            }
            default: return fail("bad escape");
            }
        }
        return fail("unterminated string");
    }
    // Gathers every character that could belong to a number and leaves the judging to from_chars.
    // This is also where value sends any character it does not recognise, so stray text is
    // reported as a bad number.
    bool number(JsonValue& out) {
        const std::size_t start = pos;
        if (pos < s.size() && s[pos] == '-')
            ++pos;
        const std::size_t digits = pos;
        while (pos < s.size() && ((s[pos] >= '0' && s[pos] <= '9') || s[pos] == '.' || s[pos] == 'e' ||
                                  s[pos] == 'E' || s[pos] == '+' || s[pos] == '-'))
            ++pos;
        if (pos == digits)
            return fail("bad number");
        const std::string text(s.substr(start, pos - start));
        // from_chars reads the C locale's form whatever the process's locale (strtod would stop
        // at the dot under a decimal-comma locale).
        double d = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
        // The whole run must be consumed: "1.2.3" stops at the second dot and fails. A magnitude
        // outside the range of double, such as 1e400, fails too.
        if (error != std::errc() || end != text.data() + text.size())
            return fail("bad number");
        out = JsonValue(d);
        return true;
    }
    // Chooses the kind of value from its first character and leaves the position just after the
    // value. Containers call it again with depth + 1. On failure out may already have been
    // written, so only the return value counts.
    bool value(JsonValue& out, int depth) {
        if (depth > kMaxDepth)
            return fail("nested too deeply");
        skipSpace();
        if (pos >= s.size())
            return fail("unexpected end");
        const char c = s[pos];
        if (c == '{') {
            ++pos;
            JsonValue::Object obj;
            skipSpace();
            if (pos < s.size() && s[pos] == '}') {
                ++pos;
                out = JsonValue(std::move(obj));
                return true;
            }
            // Each pass reads one member. A comma leads back to the name check, so a trailing
            // comma before the closing brace is an error.
            while (true) {
                skipSpace();
                if (pos >= s.size() || s[pos] != '"')
                    return fail("expected a member name");
                std::string key;
                if (!string(key))
                    return false;
                skipSpace();
                if (pos >= s.size() || s[pos] != ':')
                    return fail("expected ':'");
                ++pos;
                JsonValue member;
                if (!value(member, depth + 1))
                    return false;
                // A repeated name overwrites the earlier member, so the last one wins.
                obj[key] = std::move(member);
                skipSpace();
                if (pos < s.size() && s[pos] == ',') {
                    ++pos;
                    continue;
                }
                if (pos < s.size() && s[pos] == '}') {
                    ++pos;
                    out = JsonValue(std::move(obj));
                    return true;
                }
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            ++pos;
            JsonValue::Array arr;
            skipSpace();
            if (pos < s.size() && s[pos] == ']') {
                ++pos;
                out = JsonValue(std::move(arr));
                return true;
            }
            // After a comma another item is required: in "[1,]" the bracket is taken for a value
            // and fails as a bad number.
            while (true) {
                JsonValue item;
                if (!value(item, depth + 1))
                    return false;
                arr.push_back(std::move(item));
                skipSpace();
                if (pos < s.size() && s[pos] == ',') {
                    ++pos;
                    continue;
                }
                if (pos < s.size() && s[pos] == ']') {
                    ++pos;
                    out = JsonValue(std::move(arr));
                    return true;
                }
                return fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            std::string str;
            if (!string(str))
                return false;
            out = JsonValue(std::move(str));
            return true;
        }
        if (c == 't') {
            out = JsonValue(true);
            return literal("true");
        }
        if (c == 'f') {
            out = JsonValue(false);
            return literal("false");
        }
        if (c == 'n') {
            out = JsonValue();
            return literal("null");
        }
        return number(out);
    }
};

} // namespace

// The reference points into the container held by this value, or to the constant empty one when
// the value is not an array.
const JsonValue::Array& JsonValue::array() const {
    return isArray() ? *std::get<std::shared_ptr<Array>>(v_) : kEmptyArray;
}

const JsonValue::Object& JsonValue::object() const {
    return isObject() ? *std::get<std::shared_ptr<Object>>(v_) : kEmptyObject;
}

// A value that is not an object behaves like an empty one, so a chain of lookups through absent
// members ends in null instead of throwing.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    const Object& obj = object();
    const auto it = obj.find(key);
    return it == obj.end() ? kNull : it->second;
}

// Tells a member that is present but null from one that is absent, which operator[] cannot do.
bool JsonValue::has(const std::string& key) const {
    return object().count(key) != 0;
}

// The text "null" and a failed parse both return null, so the error string is what separates them.
// It is written only on failure, so the caller should pass it in empty.
JsonValue parseJson(std::string_view text, std::string* error) {
    Parser p;
    p.s = text;
    JsonValue out;
    if (p.value(out, 0)) {
        p.skipSpace();
        // Only white space may follow the top-level value; "1 2" fails here although its first
        // value parsed well.
        if (p.pos == text.size())
            return out;
        p.fail("trailing text");
    }
    if (error)
        *error = p.error;
    return JsonValue();
}

} // namespace qx::decklink::sim
