// Tests of the Foundation stand-in: reference counts, autorelease pools, dictionaries, errors, IOSurface.
#include <gtest/gtest.h>

#include <Foundation/Foundation.hpp>
#include <IOSurface/IOSurface.hpp>

#include <thread>

#include "tests/support/metal_test_support.h"

namespace {

// Counts destructions so tests can see exactly when an object dies.
int g_destroyed = 0;
// The private destructor leaves release as the way to destroy a Probe, so a rise in g_destroyed
// means that a reference count reached zero. The counter is shared by the tests here, so each test
// that makes a Probe sets it to zero first.
class Probe : public NS::Referencing<Probe> {
public:
    // The new object starts with a count of one, and that reference belongs to the caller, who
    // must release or autorelease it.
    static Probe* make() { return new Probe(); }

private:
    ~Probe() override { ++g_destroyed; }
};

}  // namespace

TEST(Foundation, ReleaseDestroysAtZero) {
    g_destroyed = 0;
    Probe* p = Probe::make();
    EXPECT_EQ(p->retainCount(), 1u);
    // retain returns the object itself, which is what lets the pool test below chain it after
    // autorelease.
    EXPECT_EQ(p->retain(), p);
    EXPECT_EQ(p->retainCount(), 2u);
    p->release();
    EXPECT_EQ(g_destroyed, 0);
    p->release();
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Foundation, AutoreleasePoolsDrainInnermostFirst) {
    g_destroyed = 0;
    NS::AutoreleasePool* outer = NS::AutoreleasePool::alloc()->init();
    Probe::make()->autorelease();
    NS::AutoreleasePool* inner = NS::AutoreleasePool::alloc()->init();
    // Creation gives a count of 1, autorelease hands that reference to the inner pool, and retain
    // adds a second. Draining the inner pool takes away one of the two, so this probe survives
    // both drains until its own release.
    Probe* kept = Probe::make()->autorelease()->retain();
    Probe::make()->autorelease();
    inner->drain();
    EXPECT_EQ(g_destroyed, 1);  // the inner pool's unretained probe
    // The outer pool holds just the first probe, made before the inner pool existed, so the total
    // goes from 1 to 2.
    outer->drain();
    EXPECT_EQ(g_destroyed, 2);
    kept->release();
    EXPECT_EQ(g_destroyed, 3);
}

TEST(Foundation, ObjectsAutoreleasedWithoutPoolDieWithTheirThread) {
    g_destroyed = 0;
    // Joining waits until the thread has ended, including the destructors of its thread-local
    // objects, so the plain int counter can be read afterwards without a lock.
    std::thread([] { Probe::make()->autorelease(); }).join();
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Foundation, DictionaryComparesStringKeysByContentAndRetainsEntries) {
    PoolScope pool;
    g_destroyed = 0;
    Probe* value = Probe::make();
    const NS::Object* keys[] = {ns("width")};
    const NS::Object* values[] = {value};
    // Values come before keys in the argument list. Storing the probe raises its count from 1 to
    // 2.
    NS::Dictionary* dictionary = NS::Dictionary::alloc()->init(values, keys, 1);
    // Gives up the test's own reference. The pointer stays usable for the comparison below because
    // the dictionary still holds one.
    value->release();
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(dictionary->object(ns("width")), value);
    EXPECT_EQ(dictionary->object(ns("height")), nullptr);
    dictionary->release();
    EXPECT_EQ(g_destroyed, 1);
}

TEST(Foundation, ErrorCarriesDomainCodeAndDescription) {
    PoolScope pool;
    const NS::Object* keys[] = {NS::LocalizedDescriptionKey()};
    const NS::Object* values[] = {ns("it broke")};
    NS::Error* error = NS::Error::error(ns("TestDomain"), 7, NS::Dictionary::dictionary(values, keys, 1));
    EXPECT_STREQ(error->domain()->utf8String(), "TestDomain");
    EXPECT_EQ(error->code(), 7);
    EXPECT_STREQ(error->localizedDescription()->utf8String(), "it broke");
    // Without user info the description is built from the domain and the code. Searching for a
    // substring leaves the surrounding wording free.
    NS::Error* bare = NS::Error::error(ns("D"), 3, nullptr);
    EXPECT_NE(std::string(bare->localizedDescription()->utf8String()).find("D error 3"), std::string::npos);
}

TEST(Foundation, AsciiConversionRefusesNonAscii) {
    PoolScope pool;
    EXPECT_STREQ(ns("plain")->cString(NS::ASCIIStringEncoding), "plain");
    // The two escaped bytes are the UTF-8 form of one accented letter, which ASCII lacks, so the
    // result is null and not a shortened string.
    EXPECT_EQ(ns("caf\xc3\xa9")->cString(NS::ASCIIStringEncoding), nullptr);
}

TEST(IOSurface, CreatesPaddedRowsAndCountsReferences) {
    PoolScope pool;
    const NS::Object* keys[] = {kIOSurfaceWidth(), kIOSurfaceHeight(), kIOSurfacePixelFormat(),
                                kIOSurfaceBytesPerElement()};
    const NS::Object* values[] = {NS::Number::number(int32_t(10)), NS::Number::number(int32_t(3)),
                                  NS::Number::number(uint32_t(0x42475241)), NS::Number::number(uint64_t(4))};
    IOSurfaceRef surface = IOSurfaceCreate(NS::Dictionary::dictionary(values, keys, 4));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(IOSurfaceGetWidth(surface), 10u);
    EXPECT_EQ(IOSurfaceGetHeight(surface), 3u);
    EXPECT_EQ(IOSurfaceGetPixelFormat(surface), 0x42475241u);
    EXPECT_EQ(IOSurfaceGetBytesPerRow(surface), 64u);  // 40 bytes padded to 64
    CFRetain(surface);
    // Creation gave the first reference and CFRetain the second, so two releases are needed to
    // balance them.
    EXPECT_EQ(CFGetRetainCount(surface), 2);
    CFRelease(surface);
    CFRelease(surface);
}

TEST(IOSurface, RefusesIncompleteProperties) {
    PoolScope pool;
    const NS::Object* keys[] = {kIOSurfaceWidth()};
    const NS::Object* values[] = {NS::Number::number(int32_t(10))};
    EXPECT_EQ(IOSurfaceCreate(NS::Dictionary::dictionary(values, keys, 1)), nullptr);
    EXPECT_EQ(IOSurfaceCreate(nullptr), nullptr);
}
