/*
 * Keeps one process-wide registry of the objects handed out by this build and checks every handle
 * passed back against it. make registers each new object in two places: an owning list, so its
 * address stays fixed, and a membership set. use consults the set before it reads anything through
 * a pointer, and it counts foreign and released handles for the working_* counters. serialize and
 * parse turn a subset of the kinds into "<kind>:<payload>" text, using length-prefixed packing
 * wherever a payload could hold any byte. setError hands failures back as a new[] wide string and
 * remembers the last one, and working_reset empties the registry.
 */
#include "working_objects.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace working {

// Gives the lowercase name used both in error texts and as the prefix of serialized text, so
// parse's kind strings must stay identical to these; "?" comes back only for a value outside the
// enumerators.
const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::DataSources: return "datasources";
        case Kind::Operator: return "operator";
        case Kind::Workflow: return "workflow";
        case Kind::FieldsContainer: return "fieldscontainer";
        case Kind::Field: return "field";
        case Kind::Scoping: return "scoping";
        case Kind::Stream: return "stream";
        case Kind::Client: return "client";
        case Kind::Generic: return "generic";
        case Kind::Collection: return "collection";
        case Kind::LabelSpace: return "labelspace";
        case Kind::Any: return "any";
        case Kind::DataTree: return "datatree";
        case Kind::GenericDataContainer: return "genericdatacontainer";
        case Kind::MeshedRegion: return "meshedregion";
        case Kind::PropertyField: return "propertyfield";
        case Kind::StringField: return "stringfield";
        case Kind::FieldDefinition: return "fielddefinition";
        case Kind::CustomTypeField: return "customtypefield";
        case Kind::Session: return "session";
        case Kind::Specification: return "specification";
        case Kind::Config: return "config";
    }
    return "?";
}

// Widens each byte into one wchar_t with no UTF-8 decoding; being noreturn, it can stand where a
// value would otherwise be returned.
void fail(const std::string& text) { throw Failure{std::wstring(text.begin(), text.end())}; }

// A function-local static is built on the first call, so make, use and every entry point share
// this one State.
State& state() {
    // Freed when the library unloads, so leak checkers see nothing left.
    static State s;
    return s;
}

// Registers the object twice: objects owns it (unique_ptr keeps its address stable when the vector
// grows) and made records the address for use's membership test. Only working_reset removes
// entries, so a released object stays made and use reports it as released rather than foreign.
CSharedObjectBase* make(Kind kind) {
    State& s = state();
    auto o = std::make_unique<CSharedObjectBase>();
    o->kind = kind;
    s.made.insert(o.get());
    s.objects.push_back(std::move(o));
    return s.objects.back().get();
}

// Copy assignment copies every member, including fieldsData, whose Native members duplicate their
// native objects; implementation and released are then reset, so a copy of a released or parsed
// object comes out live and marked as this build's.
CSharedObjectBase* copyOf(const CSharedObjectBase& o) {
    CSharedObjectBase* c = make(o.kind);
    *c = o;
    c->implementation = kImplementation;
    c->released = false;
    return c;
}

// Checks run in a fixed order: null, then membership in made, then released. The pointer is
// dereferenced only after the membership test passes, and each refusal past null bumps its own
// counter before throwing.
CSharedObjectBase* use(const CSharedObjectBase* o) {
    State& s = state();
    if (!o) fail("null object");
    // Membership only: a foreign pointer is never read.
    if (!s.made.count(o)) {
        ++s.foreign;
        fail("foreign object");
    }
    if (o->released) {
        ++s.releasedUses;
        fail("released object");
    }
    // Every address in made came from a non-const object that make created, so removing const here
    // is valid.
    return const_cast<CSharedObjectBase*>(o);
}

// The kind is checked after the generic checks, so a released object of the wrong kind reports
// "released object". Passing a scoping where an operator is wanted fails with "wrong kind of
// object: expected operator, got scoping".
CSharedObjectBase* use(const CSharedObjectBase* o, Kind wanted) {
    CSharedObjectBase* u = use(o);
    if (u->kind != wanted)
        fail(std::string("wrong kind of object: expected ") + kindName(wanted) + ", got " + kindName(u->kind));
    return u;
}

// Scans all objects linearly for the one whose embedded field has this address, then applies the
// usual checks; a CField that sits inside no object counts as foreign.
CSharedObjectBase* fieldOwning(const CField* f) {
    for (auto& o : state().objects)
        if (&o->field == f) return use(o.get(), Kind::Field);
    ++state().foreign;
    fail("foreign field");
}

// The same lookup as fieldOwning, matched against each object's embedded scoping.
CSharedObjectBase* scopingOwning(const CScoping* sc) {
    for (auto& o : state().objects)
        if (&o->scoping == sc) return use(o.get(), Kind::Scoping);
    ++state().foreign;
    fail("foreign scoping");
}

namespace {

std::string number(double d) {
    char buffer[32];
    // %.17g gives enough significant digits for strtod in parseDouble to read back the identical
    // double, so values survive a round trip.
    std::snprintf(buffer, sizeof buffer, "%.17g", d);
    return buffer;
}

// Writes a comma-separated list with no trailing comma; an empty vector gives "", which
// parseDoubles and parseInts read back as no values.
template <class T>
std::string joined(const std::vector<T>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ',';
        if constexpr (std::is_same_v<T, double>)
            out += number(values[i]);
        else
            out += std::to_string(values[i]);
    }
    return out;
}

// Always returns at least one part: "" gives {""} and "a,,b" gives {"a","","b"}, which is why the
// parse helpers test for empty text first.
std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(by, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The whole text must be consumed and errno must stay clear, so "1.5x" fails and so does an
// out-of-range "1e999". errno is reset first because strtod only ever sets it.
double parseDouble(const std::string& text) {
    if (text.empty()) fail("cannot deserialize: empty number");
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(text.c_str(), &end);
    if (*end || errno) fail("cannot deserialize: bad number '" + text + "'");
    return d;
}

int parseInt(const std::string& text) {
    if (text.empty()) fail("cannot deserialize: empty integer");
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // This keeps the value within 32-bit int even where long is 64 bits, so "3000000000" is
    // refused.
    if (*end || errno || v < -2147483647L - 1 || v > 2147483647L)
        fail("cannot deserialize: bad integer '" + text + "'");
    return static_cast<int>(v);
}

std::vector<double> parseDoubles(const std::string& text) {
    std::vector<double> values;
    // Empty text means no values rather than one empty number, the counterpart of joined on an
    // empty vector.
    if (text.empty()) return values;
    for (auto& p : split(text, ',')) values.push_back(parseDouble(p));
    return values;
}

std::vector<int> parseInts(const std::string& text) {
    std::vector<int> values;
    if (text.empty()) return values;
    for (auto& p : split(text, ',')) values.push_back(parseInt(p));
    return values;
}

}  // namespace

// Several texts in one: each as "<length>:<bytes>", so any byte may appear.
std::string pack(const std::vector<std::string>& parts) {
    std::string out;
    // pack({"ab", "", ":"}) gives "2:ab0:1::"; lengths count bytes.
    for (auto& p : parts) out += std::to_string(p.size()) + ":" + p;
    return out;
}

// Reads a decimal length, a colon, then that many bytes, repeating to the end; empty text gives no
// parts. The length is compared with the bytes left after the colon, so "-1:" (a huge size_t)
// fails as too short, and "2:ab0:" yields {"ab", ""}.
std::vector<std::string> unpack(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t colon = text.find(':', at);
        if (colon == std::string::npos) fail("cannot deserialize: bad packed text");
        std::size_t n = static_cast<std::size_t>(parseInt(text.substr(at, colon - at)));
        if (n > text.size() - colon - 1) fail("cannot deserialize: packed text too short");
        parts.push_back(text.substr(colon + 1, n));
        at = colon + 1 + n;
    }
    return parts;
}

namespace {

// Flattens each (name, value) pair into two packed parts, so a name may contain any byte, ':' and
// ',' included.
std::string packLabels(const Labels& labels) {
    std::vector<std::string> parts;
    for (auto& l : labels) {
        parts.push_back(l.first);
        parts.push_back(std::to_string(l.second));
    }
    return pack(parts);
}

Labels unpackLabels(const std::string& text) {
    std::vector<std::string> parts = unpack(text);
    // An odd count means a name without its value; each value goes through parseInt, so a
    // non-numeric one fails the whole deserialize.
    if (parts.size() % 2) fail("cannot deserialize: label without value");
    Labels labels;
    for (std::size_t i = 0; i < parts.size(); i += 2) labels.emplace_back(parts[i], parseInt(parts[i + 1]));
    return labels;
}

CSharedObjectBase parse(const std::string& text);

}  // namespace

// Text forms: "<kind>:<payload>".
//   datasources:<path>|<key>   operator:<server id>:<name>   workflow:<server id>
//   fieldscontainer:<v,v,...>;<v,...>   field:<v,v,...>   scoping:<id,id,...>
//   stream:<text>   client:<address>   generic:<n>
//   labelspace:<packed label, value, ...>
//   collection:<packed of, name, packed labels, values or packed entries (packed object text, packed labels)>
//   any:i<n> | d<v> | s<text> | o<object text>
std::string serialize(const CSharedObjectBase& o) {
    std::string payload;
    const CoreData& c = o.coreData;
    // Only the kinds listed above have a text form; data trees, meshes, sessions and the other
    // remaining kinds fail in the default case.
    switch (o.kind) {
        case Kind::DataSources: payload = o.path + "|" + o.key; break;
        case Kind::Operator: payload = std::to_string(o.serverId) + ":" + o.name; break;
        case Kind::Workflow: payload = std::to_string(o.serverId); break;
        case Kind::FieldsContainer:
            // Fields are joined by ';' and values within a field by ','; two fields {1,2} and {3}
            // give "fieldscontainer:1,2;3".
            for (std::size_t i = 0; i < o.fields.size(); ++i) payload += (i ? ";" : "") + joined(o.fields[i]);
            break;
        case Kind::Field: payload = joined(o.field.data); break;
        case Kind::Scoping: payload = joined(o.scoping.ids); break;
        case Kind::Stream: payload = o.text; break;
        // A client's text is just the address, which parse accepts only if it still equals the
        // current server address.
        case Kind::Client: payload = working_server_address(); break;
        case Kind::Generic: payload = std::to_string(o.number); break;
        case Kind::LabelSpace: payload = packLabels(c.labelSpace); break;
        case Kind::Collection: {
            std::string body;
            // of picks the element type; any other value is written as a list of object entries
            // with labels.
            if (c.of == "int")
                body = joined(c.ints);
            else if (c.of == "double")
                body = joined(c.doubles);
            else if (c.of == "string")
                body = pack(c.strings);
            else {
                std::vector<std::string> entries;
                for (auto& e : c.entries)
                    entries.push_back(pack({e.object ? serialize(*e.object) : "", packLabels(e.labels)}));
                body = pack(entries);
            }
            // Four parts, in the order parse expects: element type, name, packed collection
            // labels, body.
            payload = pack({c.of, c.name, pack(c.labels), body});
            break;
        }
        case Kind::Any:
            // The text is one tag character followed by the value, so intValue 7 gives "any:i7".
            payload = std::string(1, c.held);
            if (c.held == 'i') payload += std::to_string(c.intValue);
            if (c.held == 'd') payload += number(c.doubleValue);
            if (c.held == 's') payload += c.stringValue;
            if (c.held == 'o') payload += serialize(*c.object);
            break;
        default: fail(std::string("cannot serialize a ") + kindName(o.kind));
    }
    return std::string(kindName(o.kind)) + ":" + payload;
}

namespace {

// Parses fully before anything is made, so a bad text leaves nothing behind.
CSharedObjectBase parse(const std::string& text) {
    // Splits at the first colon only, so payloads may hold colons of their own (operator names,
    // nested object text).
    std::size_t colon = text.find(':');
    if (colon == std::string::npos) fail("cannot deserialize: no kind in '" + text + "'");
    std::string kind = text.substr(0, colon), payload = text.substr(colon + 1);
    CSharedObjectBase o;
    CoreData& c = o.coreData;
    if (kind == "datasources") {
        // rfind takes the last '|', so "a|b|k" gives path "a|b" and key "k": a path may contain
        // '|', a key may not.
        std::size_t bar = payload.rfind('|');
        if (bar == std::string::npos) fail("cannot deserialize: data sources without key");
        o.kind = Kind::DataSources;
        o.path = payload.substr(0, bar);
        o.key = payload.substr(bar + 1);
    } else if (kind == "operator") {
        // The first colon here splits "3:x:y" into id 3 and name "x:y".
        std::size_t sep = payload.find(':');
        if (sep == std::string::npos) fail("cannot deserialize: operator without name");
        o.kind = Kind::Operator;
        o.serverId = parseInt(payload.substr(0, sep));
        o.name = payload.substr(sep + 1);
    } else if (kind == "workflow") {
        o.kind = Kind::Workflow;
        o.serverId = parseInt(payload);
    } else if (kind == "fieldscontainer") {
        o.kind = Kind::FieldsContainer;
        if (!payload.empty())
            for (auto& f : split(payload, ';')) o.fields.push_back(parseDoubles(f));
    } else if (kind == "field") {
        o.kind = Kind::Field;
        o.field.data = parseDoubles(payload);
    } else if (kind == "scoping") {
        o.kind = Kind::Scoping;
        o.scoping.ids = parseInts(payload);
    } else if (kind == "stream") {
        o.kind = Kind::Stream;
        o.text = payload;
    } else if (kind == "client") {
        // Refused unless the address equals the current server address.
        if (payload != working_server_address()) fail("cannot deserialize: unknown server '" + payload + "'");
        o.kind = Kind::Client;
    } else if (kind == "generic") {
        o.kind = Kind::Generic;
        o.number = parseInt(payload);
    } else if (kind == "labelspace") {
        o.kind = Kind::LabelSpace;
        c.labelSpace = unpackLabels(payload);
    } else if (kind == "collection") {
        std::vector<std::string> parts = unpack(payload);
        if (parts.size() != 4) fail("cannot deserialize: bad collection");
        o.kind = Kind::Collection;
        c.of = parts[0];
        c.name = parts[1];
        c.labels = unpack(parts[2]);
        if (c.of == "int")
            c.ints = parseInts(parts[3]);
        else if (c.of == "double")
            c.doubles = parseDoubles(parts[3]);
        else if (c.of == "string")
            c.strings = unpack(parts[3]);
        else
            for (auto& e : unpack(parts[3])) {
                std::vector<std::string> entry = unpack(e);
                if (entry.size() != 2) fail("cannot deserialize: bad collection entry");
                CoreData::Entry parsed;
                // The nested object is a standalone value held by shared_ptr and is not registered
                // through make, so use refuses its address as foreign.
                if (!entry[0].empty()) parsed.object = std::make_shared<CSharedObjectBase>(parse(entry[0]));
                parsed.labels = unpackLabels(entry[1]);
                c.entries.push_back(std::move(parsed));
            }
    } else if (kind == "any") {
        if (payload.empty()) fail("cannot deserialize: empty any-value");
        o.kind = Kind::Any;
        c.held = payload[0];
        std::string value = payload.substr(1);
        if (c.held == 'i')
            c.intValue = parseInt(value);
        else if (c.held == 'd')
            c.doubleValue = parseDouble(value);
        else if (c.held == 's')
            c.stringValue = value;
        else if (c.held == 'o')
            c.object = std::make_shared<CSharedObjectBase>(parse(value));
        else
            fail("cannot deserialize: bad any-value");
    } else {
        fail("cannot deserialize: unknown kind '" + kind + "'");
    }
    // Set here because parse builds its object directly rather than through make.
    o.implementation = kImplementation;
    o.released = false;
    return o;
}

}  // namespace

// copyOf registers an object only after parse has fully succeeded, so a failed deserialize leaves
// state().objects unchanged.
CSharedObjectBase* deserialize(const std::string& text) { return copyOf(parse(text)); }

// Encodes by range: below 0x80 one byte, below 0x800 two, below 0x10000 three, below 0x110000
// four; L"é" (U+00E9) becomes 0xC3 0xA9. Larger values fail.
std::string utf8(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) {
        auto c = static_cast<unsigned long>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            fail("path is not valid text");
        }
    }
    return out;
}

namespace {
// The last text written into an error pair, for tests that check it reached the caller unchanged.
std::mutex lastErrorMutex;
std::wstring lastError;
}  // namespace

// Records the text under its own mutex, separate from state().mutex, which run already holds. The
// caller then gets a new[] copy with its terminator, and size counts that terminator, so "abc"
// gives 4.
void setError(int& size, wchar_t*& error, const std::wstring& text) {
    {
        std::lock_guard<std::mutex> lock(lastErrorMutex);
        lastError = text;
    }
    auto* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    error = copy;
    size = static_cast<int>(text.size() + 1);
}

}  // namespace working

using namespace working;

extern "C" {

// Released objects stay stored until working_reset, so this counts objects not yet released rather
// than objects stored.
int working_live_objects(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    int n = 0;
    for (auto& o : state().objects) n += !o->released;
    return n;
}

int working_foreign_objects(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().foreign;
}

int working_released_uses(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().releasedUses;
}

int working_double_releases(void) {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().doubleReleases;
}

// The pointer is into lastError and stays valid only until the next setError or
// working_forget_last_error.
const wchar_t* working_last_error(void) {
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    return lastError.c_str();
}

void working_forget_last_error(void) {
    std::lock_guard<std::mutex> lock(lastErrorMutex);
    lastError.clear();
}

// Empties objects and made together, so made never keeps the address of a destroyed object. After
// this an old handle is refused as foreign unless a new object reuses its address.
void working_reset(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.objects.clear();
    s.made.clear();
    s.foreign = s.releasedUses = s.doubleReleases = 0;
}
}
