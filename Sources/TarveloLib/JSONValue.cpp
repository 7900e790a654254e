/*
 * Implements the JSON value types and the region that backs read documents. JSONArena hands out
 * memory front to back from a chain of blocks, with large ones mapped on huge-page boundaries, and
 * frees the whole chain at once. JSONString, the array and object storage, and JSONValue each
 * record whether their content is on the heap or in a region, and decide from that whether a move,
 * copy or assignment frees, takes over or copies. JSONObject keeps a linear-probing table of entry
 * positions once it passes a size threshold and rebuilds it whenever positions shift.
 * JSONConversionError builds its text once, when it is made.
 */
#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace TarveloLib {

// ---------------------------------------------------------------------------
// JSONArena

namespace {

// Region block sizes double from this floor up to the cap below; a sizeHint of 3000 gives a first
// block of 4096 bytes.
constexpr std::size_t kSmallestBlock = 512;
constexpr std::size_t kLargestBlock = std::size_t(8) << 20;

// Blocks of at least this size are mapped by the region itself, aligned to
// it and marked for huge pages, where the system offers them to the process
// (Linux's transparent huge pages in "madvise" or "always" mode): a large
// document then costs a few page faults instead of one for every 4 KB page,
// which on some virtual machines costs more than reading the text. Where it
// does not, all blocks come from the C library, which may keep freed memory
// for the next document.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Decided once per process and cached, so newBlock and deleteBlock always agree on how a block of
// a given size was obtained.
bool hugePagesOffered() noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    static const bool offered = [] {
        // A positive answer means huge pages are turned off for this process, whatever the system
        // mode.
        if (::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) > 0) {
            return false;
        }
        const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        char mode[128];
        const ssize_t got = ::read(fd, mode, sizeof mode - 1);
        ::close(fd);
        if (got <= 0) {
            return false;
        }
        const std::string_view text(mode, static_cast<std::size_t>(got));
        // The kernel file lists every mode and brackets the active one, so only the bracketed
        // forms count.
        return text.find("[always]") != std::string_view::npos || text.find("[madvise]") != std::string_view::npos;
    }();
    return offered;
#else
    return false;
#endif
}

// Whether a block of this size is mapped by the region.
bool mapsBlock(std::size_t size) noexcept {
    return size >= kHugePage && hugePagesOffered();
}

// A block's size as allocated: mapped blocks are whole huge pages.
std::size_t blockSizeFor(std::size_t size) noexcept {
    // Rounds up to a multiple of 2 MB only for mapped blocks; for example 3 MB plus a header
    // becomes 4 MB. Heap blocks keep their exact size.
    return mapsBlock(size) ? (size + kHugePage - 1) & ~(kHugePage - 1) : size;
}

// Storage for a block of size bytes (a size from blockSizeFor).
void* newBlock(std::size_t size) {
    if (!mapsBlock(size)) {
        return ::operator new(size);
    }
    // Keeps size + kHugePage below overflow in the mmap request.
    if (size > std::size_t(1) << 62) {
        throw std::bad_alloc();
    }
    // Map one huge page more than asked and cut the ends off, so the block
    // starts on a huge-page boundary.
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Example: if mmap returns an address 1 MB past a 2 MB boundary, aligned is 1 MB further on;
    // the 1 MB head is unmapped, and the end lies 1 MB past aligned + size, so a 1 MB tail is
    // unmapped too.
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned != start) {
        ::munmap(raw, aligned - start);
    }
    const std::uintptr_t end = start + size + kHugePage;
    if (end != aligned + size) {
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    }
    void* memory = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    ::madvise(memory, size, MADV_HUGEPAGE); // a hint: ordinary pages without it
#endif
    return memory;
}

// The size must be the one the block was made with, since mapsBlock(size) chooses munmap or
// operator delete the same way newBlock chose.
void deleteBlock(void* memory, std::size_t size) noexcept {
    if (mapsBlock(size)) {
        ::munmap(memory, size);
    } else {
        ::operator delete(memory);
    }
}

} // namespace

// The arena object lives inside its own first block, right after the Block header, and bump
// allocation starts after both, rounded up to 8 bytes. Each first-block size is a power of two, so
// when it is mapped it is already a whole number of huge pages.
JSONArena* JSONArena::create(std::size_t sizeHint) {
    std::size_t size = kSmallestBlock;
    while (size < sizeHint && size < kLargestBlock) {
        size *= 2;
    }
    void* memory = newBlock(size);
    Block* block = static_cast<Block*>(memory);
    block->previous = nullptr;
    block->size = size;
    constexpr std::size_t header = (sizeof(Block) + sizeof(JSONArena) + 7) & ~std::size_t(7);
    JSONArena* arena = new (static_cast<char*>(memory) + sizeof(Block)) JSONArena();
    arena->blocks_ = block;
    arena->next_ = static_cast<char*>(memory) + header;
    arena->end_ = static_cast<char*>(memory) + size;
    // The next ordinary block is twice this one, capped at kLargestBlock.
    arena->nextBlockSize_ = size < kLargestBlock ? size * 2 : size;
    return arena;
}

// The arena is never destroyed as an object; its blocks are simply released. Each previous link is
// read before its block goes, and the first block, which holds the arena, comes last in the chain.
void JSONArena::destroy(JSONArena* arena) noexcept {
    if (arena == nullptr) {
        return;
    }
    // The first block (which holds the arena itself) goes last.
    Block* block = arena->blocks_;
    while (block != nullptr) {
        Block* previous = block->previous;
        deleteBlock(block, block->size);
        block = previous;
    }
}

// Called by allocate with a size already rounded to 8 that does not fit in the current block. A
// request above a quarter of the next block size gets a dedicated block. Anything else opens a new
// current block and leaves whatever is left of the old one unused.
void* JSONArena::allocateSlow(std::size_t size) {
    constexpr std::size_t header = (sizeof(Block) + 7) & ~std::size_t(7);
    // Example: with nextBlockSize_ 8192, a 3000-byte request exceeds 2048 and gets its own block
    // of header + 3000 bytes, while smaller requests keep filling the current block.
    if (size > nextBlockSize_ / 4) {
        // A block of its own, behind the current one, which stays in use.
        const std::size_t blockSize = blockSizeFor(header + size);
        void* memory = newBlock(blockSize);
        Block* block = static_cast<Block*>(memory);
        block->size = blockSize;
        // The dedicated block goes second in the chain, so blocks_ still names the current block
        // and destroy still reaches every block.
        block->previous = blocks_->previous;
        blocks_->previous = block;
        return static_cast<char*>(memory) + header;
    }
    // A request of at most a quarter of nextBlockSize_ always fits after the header.
    const std::size_t blockSize = nextBlockSize_;
    void* memory = newBlock(blockSize);
    Block* block = static_cast<Block*>(memory);
    block->previous = blocks_;
    block->size = blockSize;
    blocks_ = block;
    next_ = static_cast<char*>(memory) + header;
    end_ = static_cast<char*>(memory) + blockSize;
    if (nextBlockSize_ < kLargestBlock) {
        nextBlockSize_ *= 2;
    }
    void* p = next_;
    next_ += size;
    return p;
}

// ---------------------------------------------------------------------------
// JSONString

void JSONString::init(std::string_view text) {
    // An empty string points at a static "" and allocates nothing; the destructor and clear test
    // size_ != 0, so that literal is never freed.
    size_ = text.size();
    if (size_ == 0) {
        data_ = "";
        return;
    }
    // Region text is never freed one string at a time; it goes when its region does.
    char* storage = static_cast<char*>(arena_ != nullptr ? arena_->allocate(size_ + 1) : ::operator new(size_ + 1));
    std::memcpy(storage, text.data(), size_);
    storage[size_] = '\0';
    data_ = storage;
}

// A heap source gives up its pointer. A region source is copied to the heap, because the result
// must outlive the document, and it is left empty while its bytes stay in the region.
JSONString::JSONString(JSONString&& other) noexcept : arena_(nullptr) {
    if (other.arena_ == nullptr) {
        data_ = other.data_;
        size_ = other.size_;
        other.resetEmpty();
    } else {
        init(other.view());
        other.resetEmpty();
    }
}

// The copy is made in this string's own storage before anything changes, so a failed allocation
// leaves this string intact. Only data and size are swapped, so arena_ keeps its place, and the
// copy's destructor frees the old heap text.
JSONString& JSONString::operator=(const JSONString& other) {
    if (this != &other) {
        JSONString copy(detail::JSONArenaCopy(), other.view(), arena_);
        std::swap(data_, copy.data_);
        std::swap(size_, copy.size_);
    }
    return *this;
}

JSONString& JSONString::operator=(JSONString&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // Same storage: the old text goes into an empty string of this storage, whose destructor frees
    // it when it is heap text, and then other's pointer is taken over.
    if (other.arena_ == arena_) {
        JSONString old(detail::JSONArenaCopy(), std::string_view(), arena_);
        std::swap(data_, old.data_);
        std::swap(size_, old.size_);
        data_ = other.data_;
        size_ = other.size_;
        other.resetEmpty();
    } else {
        *this = static_cast<const JSONString&>(other);
        // Heap text of other is freed; region text only loses its reference.
        if (other.arena_ == nullptr) {
            other.clear();
        } else {
            other.resetEmpty();
        }
    }
    return *this;
}

void JSONString::clear() noexcept {
    if (arena_ == nullptr && size_ != 0) {
        ::operator delete(const_cast<char*>(data_));
    }
    resetEmpty();
}

// Each append rebuilds the whole text in a new block, so n appends cost time proportional to n
// times the length. In a region the old text stays until the document goes.
JSONString& JSONString::append(std::string_view text) {
    if (text.empty()) {
        return *this;
    }
    std::string joined;
    joined.reserve(size_ + text.size());
    joined.append(view());
    joined.append(text);
    JSONString copy(detail::JSONArenaCopy(), joined, arena_);
    std::swap(data_, copy.data_);
    std::swap(size_, copy.size_);
    return *this;
}

std::ostream& operator<<(std::ostream& stream, const JSONString& s) {
    return stream << s.view();
}

// ---------------------------------------------------------------------------
// JSONArray

JSONArray::JSONArray(std::initializer_list<JSONValue> values) {
    reserve(values.size());
    for (const JSONValue& value : values) {
        emplace_back(value);
    }
}

// Built on the heap first and then moved in; the move copies into this array's region when it has
// one.
JSONArray& JSONArray::operator=(std::initializer_list<JSONValue> values) {
    JSONArray fresh(values);
    *this = std::move(fresh);
    return *this;
}

// Arrays are equal only element by element in the same order, unlike objects.
bool JSONArray::operator==(const JSONArray& other) const {
    if (size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < size(); ++i) {
        if (!((*this)[i] == other[i])) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// JSONObject

namespace {

// Objects up to this many entries are searched linearly; larger ones keep a
// hash index.
constexpr std::size_t kIndexThreshold = 32;

// The final fold mixes high bits into the low bits, which are the only ones the masked slot choice
// uses.
inline std::size_t hashKey(std::string_view key) noexcept {
    // FNV-1a: keys are short, and this is quick and good enough for them.
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Linear probing in a power-of-two table whose size is index[0]. Slots hold position + 1, so 0
// marks a free slot. The loop ends because callers keep the table at least twice as large as the
// entry count.
inline void indexInsert(std::uint32_t* index, std::size_t hash, std::size_t position) noexcept {
    const std::size_t mask = index[0] - 1;
    std::uint32_t* const slots = index + 1;
    std::size_t i = hash & mask;
    while (slots[i] != 0) {
        i = (i + 1) & mask;
    }
    slots[i] = static_cast<std::uint32_t>(position + 1);
}

} // namespace

JSONObject::JSONObject() noexcept = default;

JSONObject::JSONObject(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    for (const Entry& entry : entries) {
        set(entry.first, entry.second);
    }
}

JSONObject::JSONObject(const JSONObject& other) : JSONObject(detail::JSONArenaCopy(), other, nullptr) {}

// The entries are copied in order, so every position in the copied table stays valid. The copy
// takes capacity + 1 words, the size word included, into the new object's storage.
JSONObject::JSONObject(detail::JSONArenaCopy tag, const JSONObject& other, JSONArena* arena)
    : entries_(tag, other.entries_, arena) {
    if (other.index_ != nullptr) {
        const std::size_t count = std::size_t(other.index_[0]) + 1;
        index_ = allocateIndex(other.index_[0]);
        std::memcpy(index_, other.index_, count * sizeof(std::uint32_t));
    }
}

// The table lives where the entries live; releaseIndex frees only heap tables, and region tables
// stay until the region goes.
std::uint32_t* JSONObject::allocateIndex(std::size_t capacity) {
    const std::size_t bytes = (capacity + 1) * sizeof(std::uint32_t);
    auto* index = static_cast<std::uint32_t*>(entries_.arena() != nullptr ? entries_.arena()->allocate(bytes)
                                                                           : ::operator new(bytes));
    index[0] = static_cast<std::uint32_t>(capacity);
    return index;
}

void JSONObject::releaseIndex() noexcept {
    if (entries_.arena() == nullptr) {
        ::operator delete(index_);
    }
    index_ = nullptr;
}

std::size_t JSONObject::hashOf(std::string_view key) noexcept {
    return hashKey(key);
}

// Heap entries and table are taken over. Region content is copied to the heap, and other then
// drops its references without releasing anything, because the region owns those bytes.
JSONObject::JSONObject(JSONObject&& other) noexcept {
    if (other.entries_.arena() == nullptr) {
        entries_.takeBlock(other.entries_);
        index_ = other.index_;
        other.index_ = nullptr;
    } else {
        JSONObject copy(detail::JSONArenaCopy(), other, nullptr);
        swapContent(copy);
        other.entries_.forget();
        other.index_ = nullptr;
    }
}

void JSONObject::swapContent(JSONObject& other) noexcept {
    entries_.swapBlocks(other.entries_);
    std::swap(index_, other.index_);
}

JSONObject& JSONObject::operator=(const JSONObject& other) {
    if (this != &other) {
        JSONObject copy(detail::JSONArenaCopy(), other, entries_.arena());
        swapContent(copy);
    }
    return *this;
}

JSONObject& JSONObject::operator=(JSONObject&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // taken is given this object's storage so that, once the swaps are done, its destructor
    // releases this object's old entries and table the right way: freed on the heap, left alone in
    // a region.
    if (other.entries_.arena() == entries_.arena()) {
        // Detach other first: it may live inside this object.
        JSONObject taken;
        taken.entries_.arena_ = entries_.arena();
        taken.swapContent(other);
        swapContent(taken);
    } else {
        JSONObject copy(detail::JSONArenaCopy(), other, entries_.arena());
        swapContent(copy);
        other.clear();
    }
    return *this;
}

JSONObject::~JSONObject() {
    releaseIndex();
}

void JSONObject::reserve(std::size_t count) {
    entries_.reserve(count);
}

// Small objects are scanned in order. Larger ones probe from the key's hash until a matching key
// or a free slot. Lengths are compared before the bytes in both cases.
std::size_t JSONObject::indexOf(std::string_view key) const noexcept {
    if (index_ == nullptr) {
        const std::size_t count = entries_.size();
        for (std::size_t i = 0; i < count; ++i) {
            const JSONString& k = entries_[i].first;
            if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) {
                return i;
            }
        }
        return npos;
    }
    const std::size_t mask = index_[0] - 1;
    const std::uint32_t* const slots = index_ + 1;
    std::size_t i = hashKey(key) & mask;
    while (std::uint32_t slot = slots[i]) {
        const JSONString& k = entries_[slot - 1].first;
        if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) {
            return slot - 1;
        }
        i = (i + 1) & mask;
    }
    return npos;
}

// Example: 33 entries need at least 66 slots, so capacity doubles from 64 to 128. A table of the
// right size is reused and cleared; otherwise the new table is made before the old one goes, so a
// failed allocation leaves the old one in place.
void JSONObject::rebuildIndex() {
    if (entries_.size() <= kIndexThreshold) {
        releaseIndex();
        return;
    }
    std::size_t capacity = 64;
    while (capacity < entries_.size() * 2) {
        capacity *= 2;
    }
    if (index_ == nullptr || index_[0] != capacity) {
        std::uint32_t* fresh = allocateIndex(capacity);
        releaseIndex();
        index_ = fresh;
    }
    std::memset(index_ + 1, 0, capacity * sizeof(std::uint32_t));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        indexInsert(index_, hashKey(entries_[i].first), i);
    }
}

// Called after one entry was appended at the end.
void JSONObject::indexAppended() {
    const std::size_t count = entries_.size();
    if (count <= kIndexThreshold) {
        return;
    }
    // The table is kept at most half full: with 128 slots, the 65th entry triggers a rebuild to
    // 256 slots, and until then only the new entry is inserted.
    if (index_ == nullptr || count * 2 > index_[0]) {
        rebuildIndex();
        return;
    }
    indexInsert(index_, hashKey(entries_.back().first), count - 1);
}

const JSONValue* JSONObject::find(std::string_view key) const noexcept {
    const std::size_t i = indexOf(key);
    return i == npos ? nullptr : &entries_[i].second;
}

JSONValue* JSONObject::find(std::string_view key) noexcept {
    const std::size_t i = indexOf(key);
    return i == npos ? nullptr : &entries_[i].second;
}

const JSONString* JSONObject::findString(std::string_view key) const noexcept {
    const JSONValue* value = find(key);
    return value != nullptr ? value->asString() : nullptr;
}

JSONValue& JSONObject::operator[](std::string_view key) {
    const std::size_t i = indexOf(key);
    if (i != npos) {
        return entries_[i].second;
    }
    // A new entry's key and null value are made in the entries' storage, which copies the key into
    // the region for a read document.
    entries_.emplace_back(key, JSONValue());
    indexAppended();
    return entries_.back().second;
}

JSONValue& JSONObject::set(std::string_view key, JSONValue value) {
    const std::size_t i = indexOf(key);
    if (i != npos) {
        // Move assignment into an entry of a document copies the value into that document's region
        // when it comes from elsewhere.
        entries_[i].second = std::move(value);
        return entries_[i].second;
    }
    entries_.emplace_back(key, std::move(value));
    indexAppended();
    return entries_.back().second;
}

bool JSONObject::erase(std::string_view key) {
    const std::size_t i = indexOf(key);
    if (i == npos) {
        return false;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    // Every later entry moves down one place, so the table is rebuilt from scratch; this drops it
    // when 32 entries or fewer remain.
    rebuildIndex();
    return true;
}

void JSONObject::clear() noexcept {
    entries_.clear();
    releaseIndex();
}

// Keys are unique within each object, so equal sizes plus every key of this object being found
// with an equal value means the same entries, in any order.
bool JSONObject::operator==(const JSONObject& other) const {
    if (entries_.size() != other.entries_.size()) {
        return false;
    }
    for (const Entry& entry : entries_) {
        const JSONValue* theirs = other.find(entry.first);
        if (theirs == nullptr || !(*theirs == entry.second)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// JSONValue

JSONValue::JSONValue(const char* text) : JSONValue() {
    // Each of these constructors starts from a heap null and sets kind_ only after the string is
    // made, so if allocation throws, the destructor sees a null and releases nothing.
    new (&u_.string) JSONString(text ? text : "");
    kind_ = Kind::string;
}

JSONValue::JSONValue(std::string_view text) : JSONValue() {
    new (&u_.string) JSONString(text);
    kind_ = Kind::string;
}

JSONValue::JSONValue(const std::string& text) : JSONValue() {
    new (&u_.string) JSONString(text);
    kind_ = Kind::string;
}

JSONValue::JSONValue(JSONString text) noexcept : JSONValue() {
    new (&u_.string) JSONString(std::move(text));
    kind_ = Kind::string;
}

JSONValue::JSONValue(JSONArray array) noexcept : JSONValue() {
    new (&u_.array) JSONArray(std::move(array));
    kind_ = Kind::array;
}

JSONValue::JSONValue(JSONObject object) noexcept : JSONValue() {
    new (&u_.object) JSONObject(std::move(object));
    kind_ = Kind::object;
}

JSONValue::JSONValue(const JSONValue& other) : JSONValue() {
    copyContent(other, nullptr);
}

JSONValue::JSONValue(detail::JSONArenaCopy, const JSONValue& other, JSONArena* arena) : JSONValue() {
    copyContent(other, arena);
}

JSONValue::JSONValue(JSONValue&& other) noexcept : JSONValue() {
    takeContent(std::move(other));
}

// A scalar records the region of the container that holds it, so even a null inside a document
// knows which document it belongs to.
JSONArena* JSONValue::arena() const noexcept {
    switch (kind_) {
    case Kind::string: return u_.string.arena_;
    case Kind::array: return u_.array.arena();
    case Kind::object: return u_.object.entries_.arena();
    default: return u_.scalar.arena;
    }
}

// This value must hold nothing that needs releasing. Other is left a null in its own place: in its
// document, or on the heap when it was a document's root.
void JSONValue::relocateFrom(JSONValue& other) noexcept {
    std::memcpy(static_cast<void*>(&u_), static_cast<const void*>(&other.u_), sizeof(u_));
    kind_ = other.kind_;
    ownsArena_ = other.ownsArena_;
    JSONArena* const place = other.ownsArena_ ? nullptr : other.arena();
    other.kind_ = Kind::null;
    other.ownsArena_ = false;
    other.u_.scalar.integer = 0;
    other.u_.scalar.arena = place;
}

JSONValue& JSONValue::operator=(const JSONValue& other) {
    if (this == &other) {
        return *this;
    }
    // Only a value inside a document, not its root, has a place; a root or heap value has none.
    JSONArena* const place = ownsArena_ ? nullptr : arena();
    if (place != nullptr) {
        // Inside a document: the copy goes to its region; what this held
        // stays there until the document goes.
        JSONValue copy(detail::JSONArenaCopy(), other, place);
        relocateFrom(copy);
    } else {
        // The copy is taken before destroy, because other may live inside this value, and destroy
        // of a root frees the region that other would be in.
        JSONValue copy(other);
        destroy();
        relocateFrom(copy);
    }
    return *this;
}

JSONValue& JSONValue::operator=(JSONValue&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    JSONArena* const place = ownsArena_ ? nullptr : arena();
    if (place != nullptr) {
        // A value of the same document is moved byte for byte, leaving a null in its old slot.
        // Anything else is copied into the region, and then the source is emptied.
        if (!other.ownsArena_ && other.arena() == place) {
            // The same document: taken over in place.
            relocateFrom(other);
        } else {
            JSONValue copy(detail::JSONArenaCopy(), other, place);
            relocateFrom(copy);
            other.destroy();
        }
    } else {
        // The other value may live inside this one (v = std::move(v[0])):
        // take it out before this one's content goes.
        JSONValue taken(std::move(other));
        destroy();
        relocateFrom(taken);
    }
    return *this;
}

// Frees what a string, array or object holds and the region of a read
// document; leaves the value unusable until something is constructed in it.
void JSONValue::releaseContent() noexcept {
    // The region is read before the content is destroyed, because arena() reads it from the
    // content. Region containers skip freeing in their destructors, so the region's blocks are
    // freed only here, for a root.
    JSONArena* const region = ownsArena_ ? arena() : nullptr;
    switch (kind_) {
    case Kind::string: u_.string.~JSONString(); break;
    case Kind::array: u_.array.~JSONArray(); break;
    case Kind::object: u_.object.~JSONObject(); break;
    default: break;
    }
    if (ownsArena_) {
        ownsArena_ = false;
        JSONArena::destroy(region);
    }
}

// Leaves a null value in the same place: on the heap, or in its document.
void JSONValue::destroy() noexcept {
    JSONArena* const place = ownsArena_ ? nullptr : arena();
    // Relies on the enum order: every kind from string on holds content to release.
    if (kind_ >= Kind::string || ownsArena_) {
        releaseContent();
    }
    kind_ = Kind::null;
    u_.scalar.integer = 0;
    u_.scalar.arena = place;
}

// Scalars copy the 8 bytes of the union, which cover the bool, integer and double, and take the
// target region as their place. Containers and strings are deep-copied into that region, or onto
// the heap for nullptr.
void JSONValue::copyContent(const JSONValue& other, JSONArena* arena) {
    switch (other.kind_) {
    case Kind::null:
    case Kind::boolean:
    case Kind::integer:
    case Kind::floating:
        std::memcpy(static_cast<void*>(&u_.scalar.integer), static_cast<const void*>(&other.u_.scalar.integer),
                    sizeof(std::int64_t));
        u_.scalar.arena = arena;
        break;
    case Kind::string: new (&u_.string) JSONString(detail::JSONArenaCopy(), other.u_.string.view(), arena); break;
    case Kind::array: new (&u_.array) JSONArray(detail::JSONArenaCopy(), other.u_.array, arena); break;
    case Kind::object: new (&u_.object) JSONObject(detail::JSONArenaCopy(), other.u_.object, arena); break;
    }
    kind_ = other.kind_;
    ownsArena_ = false;
}

// This value is a heap null. A heap value or a whole document is taken
// over; a value inside a document is copied to the heap (and left null in
// its place).
void JSONValue::takeContent(JSONValue&& other) noexcept {
    // A root carries its whole region along and a heap value owns its blocks, so both are taken
    // byte for byte. Only a value inside a document has to be copied out.
    if (other.ownsArena_ || other.arena() == nullptr) {
        relocateFrom(other);
    } else {
        copyContent(other, nullptr);
        other.destroy();
    }
}

// Makes a storage element: on the heap by an ordinary move, by taking over a value that already
// lives in the same region, and otherwise by a deep copy into the region. In the copy case the
// source is left as it was for its owner to release.
void makeInto(JSONValue* place, JSONArena* arena, JSONValue&& value) {
    if (arena == nullptr) {
        new (place) JSONValue(std::move(value));
    } else if (!value.ownsArena_ && value.arena() == arena) {
        new (place) JSONValue();
        place->relocateFrom(value);
    } else {
        new (place) JSONValue(detail::JSONArenaCopy(), value, arena);
    }
}

const JSONValue* JSONValue::find(std::string_view key) const noexcept {
    return isObject() ? u_.object.find(key) : nullptr;
}

JSONValue* JSONValue::find(std::string_view key) noexcept {
    return isObject() ? u_.object.find(key) : nullptr;
}

bool JSONValue::operator==(const JSONValue& other) const {
    if (kind_ != other.kind_) {
        return false;
    }
    switch (kind_) {
    case Kind::null: return true;
    case Kind::boolean: return u_.scalar.boolean == other.u_.scalar.boolean;
    case Kind::integer: return u_.scalar.integer == other.u_.scalar.integer;
    // Compared with ==, so a NaN never equals another value, itself included.
    case Kind::floating: return u_.scalar.floating == other.u_.scalar.floating;
    case Kind::string: return u_.string == other.u_.string;
    case Kind::array: return u_.array == other.u_.array;
    case Kind::object: return u_.object == other.u_.object;
    }
    return false;
}

const char* JSONValue::kindName(Kind kind) noexcept {
    switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "integer";
    case Kind::floating: return "floating";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
    }
    // Reached only for a Kind value outside the seven listed.
    return "unknown";
}

// ---------------------------------------------------------------------------
// JSONConversionError

JSONConversionError::JSONConversionError(Kind kind, std::string payload)
    : kind_(kind), payload_(std::move(payload)) {
    // The description is built once here, so what() returns a pointer that stays valid as long as
    // the error does.
    switch (kind_) {
    case Kind::notConvertible: description_ = "notConvertible(" + payload_ + ")"; break;
    case Kind::invalidKey: description_ = "invalidKey(" + payload_ + ")"; break;
    case Kind::syntaxError: description_ = "syntaxError"; break;
    }
}

JSONConversionError JSONConversionError::notConvertible(std::string payload) {
    return JSONConversionError(Kind::notConvertible, std::move(payload));
}

JSONConversionError JSONConversionError::invalidKey(std::string payload) {
    return JSONConversionError(Kind::invalidKey, std::move(payload));
}

// A syntax error carries an empty payload, so any two syntax errors compare equal.
JSONConversionError JSONConversionError::syntaxError() {
    return JSONConversionError(Kind::syntaxError, std::string());
}

} // namespace TarveloLib
