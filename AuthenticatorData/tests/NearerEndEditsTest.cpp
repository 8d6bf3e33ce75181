// Elements put into and taken out of ordered lists from the nearer end: every place in lists of
// each size and layout (as read, grown with room at both ends, shared with a copy) gives the
// order a plain vector gives, a long run of random edits agrees with one throughout, an edit in
// the front half leaves the back where it stood, and adds in a row grow the block by a thirty-second
// rather than doubling it.
#include "AuthenticatorData/internal/NearerEndEdits.h"

#include <QString>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Owns heap memory, so a lost or doubly freed element shows under the sanitizers.
struct Element {
    QString text;
    int number = 0;
    bool operator==(const Element&) const = default;
};

} // namespace

Q_DECLARE_TYPEINFO(Element, Q_RELOCATABLE_TYPE);

using namespace kestrow;

namespace {

Element element(int i)
{
    return Element{QStringLiteral("element %1").arg(i), i};
}

std::vector<Element> asVector(const QList<Element>& list)
{
    return {list.cbegin(), list.cend()};
}

enum class Layout { asRead, grown, shared };

// `size` elements 0, 2, 4, ...: as a load leaves them (a block just large enough), after a
// growth, or in a block another copy holds too.
QList<Element> listOf(int size, Layout layout, QList<Element>* copy)
{
    QList<Element> list;
    list.reserve(size);
    for (int i = 0; i < size; ++i)
        list.append(element(2 * i));
    if (layout == Layout::grown)
        nearerend::makeRoomAtBothEnds(list);
    if (layout == Layout::shared)
        *copy = list;
    return list;
}

TEST(NearerEndEditsTest, EveryPlaceInListsOfEachSizeAndLayoutKeepsTheOthersInOrder)
{
    for (const Layout layout : {Layout::asRead, Layout::grown, Layout::shared}) {
        for (const int size : {0, 1, 2, 3, 16, 33}) {
            for (int at = 0; at <= size; ++at) {
                SCOPED_TRACE(testing::Message() << "layout " << int(layout) << ", size " << size << ", at " << at);
                QList<Element> copy;
                QList<Element> list = listOf(size, layout, &copy);
                const QList<Element> before = list;
                std::vector<Element> expected = asVector(before);
                expected.insert(expected.begin() + at, element(-1));
                nearerend::makeRoomAtBothEnds(list);
                nearerend::insert(list, at, element(-1));
                EXPECT_EQ(asVector(list), expected);
                if (layout == Layout::shared) {
                    EXPECT_EQ(copy, before);
                }
                if (at == size)
                    continue;
                QList<Element> taken = listOf(size, layout, &copy);
                expected = asVector(before);
                expected.erase(expected.begin() + at);
                nearerend::removeAt(taken, at);
                EXPECT_EQ(asVector(taken), expected);
                if (layout == Layout::shared) {
                    EXPECT_EQ(copy, before);
                }
            }
        }
    }
}

TEST(NearerEndEditsTest, ALongRunOfRandomEditsAgreesWithAPlainVector)
{
    std::mt19937 random(27);
    QList<Element> list;
    std::vector<Element> expected;
    for (int step = 0; step < 6'000; ++step) {
        const bool add = expected.empty() || random() % 3 != 0;
        const qsizetype at = qsizetype(random() % (expected.size() + (add ? 1 : 0)));
        if (add) {
            nearerend::makeRoomAtBothEnds(list);
            nearerend::insert(list, at, element(step));
            expected.insert(expected.begin() + at, element(step));
        } else {
            nearerend::removeAt(list, at);
            expected.erase(expected.begin() + at);
        }
        if (step % 500 == 0 || step == 5'999) {
            ASSERT_EQ(asVector(list), expected) << "after step " << step;
        }
    }
}

TEST(NearerEndEditsTest, AnEditInTheFrontHalfLeavesTheBackWhereItStood)
{
    QList<Element> list = listOf(1'000, Layout::grown, nullptr);
    const Element* const last = &std::as_const(list).back();
    nearerend::makeRoomAtBothEnds(list);
    nearerend::insert(list, 10, element(-1));
    EXPECT_EQ(&std::as_const(list).back(), last);
    EXPECT_EQ(std::as_const(list)[10], element(-1));
    nearerend::removeAt(list, 20);
    EXPECT_EQ(&std::as_const(list).back(), last);

    // And one in the back half leaves the front.
    const Element* const first = &std::as_const(list).front();
    nearerend::makeRoomAtBothEnds(list);
    nearerend::insert(list, 900, element(-2));
    nearerend::removeAt(list, 800);
    EXPECT_EQ(&std::as_const(list).front(), first);
}

TEST(NearerEndEditsTest, AddsInARowGrowTheBlockByAThirtySecondNotTwice)
{
    QList<Element> list = listOf(1'000, Layout::asRead, nullptr);
    std::mt19937 random(5);
    for (int i = 0; i < 5'000; ++i) {
        nearerend::makeRoomAtBothEnds(list);
        nearerend::insert(list, qsizetype(random() % (list.size() + 1)), element(i));
    }
    ASSERT_EQ(list.size(), 6'000);
    // Grown by a thirty-second of at most 6,000 elements past a full block: QList's own growth
    // would have doubled it.
    EXPECT_LE(list.capacity(), 6'000 + 6'000 / 32 + 16);
}

} // namespace
