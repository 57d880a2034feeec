/*
 * Checks the length, zero filling, alignment and storage reuse of VecBuffer for vectors of two,
 * four and eight doubles. The tests compare two views of the same memory: whole vectors through
 * the index operator and single doubles through get().
 */
#include <bristo/VecBuffer.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

bool isAligned64 (const void* p) { return reinterpret_cast<std::uintptr_t> (p) % 64 == 0; }

// Gives each typed test its own empty buffer of V, with L as the number of doubles in one sample.
// Since the base depends on V, the tests reach these members through this->.
template <typename V>
class VecBufferTest : public ::testing::Test
{
protected:
    static constexpr int L = V::size();
    bristo::VecBuffer<V> buffer;

    // Writes a value into every double that tells its sample and lane apart.
    void fillWithIndices()
    {
        // Counting from 1 keeps every written value apart from the zeros of fresh samples.
        for (int i = 0; i < buffer.getNumSamples() * L; ++i)
            buffer.get()[i] = 1.0 + i;
    }
};

using VectorTypes = ::testing::Types<Vec2d, Vec4d, Vec8d>;

// Each case is named by its vector type.
struct VectorTypeNames
{
    template <class V>
    static std::string GetName (int)
    {
        return "Vec" + std::to_string (V::size()) + "d";
    }
};

TYPED_TEST_SUITE (VecBufferTest, VectorTypes, VectorTypeNames);

TYPED_TEST (VecBufferTest, StartsEmptyWithoutStorage)
{
    EXPECT_EQ (this->buffer.getNumSamples(), 0);
    EXPECT_EQ (this->buffer.get(), nullptr);
}

TYPED_TEST (VecBufferTest, SampleIIsTheLanesStartingAtElementITimesL)
{
    this->buffer.setNumSamples (5);
    // Stops the test here on a wrong length, as the loop would otherwise index past the end.
    ASSERT_EQ (this->buffer.getNumSamples(), 5);
    for (int i = 0; i < 5; ++i)
    {
        const void* sample = &this->buffer[i];
        // With four lanes, for instance, sample 3 has to start at element 12.
        EXPECT_EQ (sample, this->buffer.get() + i * this->L) << "sample " << i;
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (sample) % alignof (TypeParam), 0u) << "sample " << i;
    }
    EXPECT_TRUE (isAligned64 (this->buffer.get()));

    const auto& constBuffer = this->buffer;
    EXPECT_EQ (static_cast<const void*> (&constBuffer[3]), constBuffer.get() + 3 * this->L);
}

TYPED_TEST (VecBufferTest, GrowthAppendsZerosAndShrinkingKeepsTheStorage)
{
    this->buffer.setNumSamples (4);
    for (int i = 0; i < 4 * this->L; ++i)
        EXPECT_EQ (this->buffer.get()[i], 0.0) << "element " << i;

    this->fillWithIndices();
    const double* storage = this->buffer.get();

    this->buffer.setNumSamples (2);
    EXPECT_EQ (this->buffer.getNumSamples(), 2);
    EXPECT_EQ (this->buffer.get(), storage);

    // Growing back within the room appends fresh zeros, not the values written before.
    this->buffer.setNumSamples (4);
    EXPECT_EQ (this->buffer.get(), storage);
    for (int i = 0; i < 2 * this->L; ++i)
        EXPECT_EQ (this->buffer.get()[i], 1.0 + i) << "kept element " << i;
    // These elements held 1.0 + i before the shrink, so a buffer that only moved its length would
    // fail here.
    for (int i = 2 * this->L; i < 4 * this->L; ++i)
        EXPECT_EQ (this->buffer.get()[i], 0.0) << "regrown element " << i;
}

TYPED_TEST (VecBufferTest, ReserveMakesRoomWithoutChangingTheLength)
{
    this->buffer.setNumSamples (3);
    this->fillWithIndices();
    this->buffer.reserve (1000);
    EXPECT_EQ (this->buffer.getNumSamples(), 3);
    EXPECT_GE (this->buffer.getCapacity(), 1000);
    // The last element written: index 3L - 1 holds 1 + (3L - 1) = 3L, so the contents survived the
    // move to larger storage.
    EXPECT_EQ (this->buffer.get()[3 * this->L - 1], 3.0 * this->L);

    // Any length up to the reserved room is served from the same storage.
    const double* storage = this->buffer.get();
    EXPECT_TRUE (isAligned64 (storage));
    // Goes to the full room, down to nothing and up again, since emptying the buffer must not
    // release the storage either.
    for (int n : { 1000, 0, 17, 999 })
    {
        this->buffer.setNumSamples (n);
        EXPECT_EQ (this->buffer.getNumSamples(), n);
        EXPECT_EQ (this->buffer.get(), storage) << "after resizing to " << n;
    }
}

TEST (VecBuffer, Vec2dSamplesReadAndWriteInPlace)
{
    bristo::VecBuffer<Vec2d> buffer;
    buffer.setNumSamples (3);
    buffer[1] = Vec2d (-1.5, 2.5);
    // Adding in place relies on the new sample being zero: both lanes become 4.
    buffer[2] += Vec2d (4.0);

    const double expected[] = { 0.0, 0.0, -1.5, 2.5, 4.0, 4.0 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (buffer.get()[i], expected[i]) << "element " << i;

    // Element 1 is the second lane of sample 0, so a write through the pointer must show through
    // the index operator.
    buffer.get()[1] = 7.0;
    EXPECT_EQ (buffer[0][1], 7.0);
}

} // namespace
