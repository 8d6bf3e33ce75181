// A list copy's manifest: the bytes a write sets down over the one before, how far back it tells,
// and what a reader that remembers an older generation learns from it.
#include "AuthenticatorData/internal/RowsManifest.h"

#include <gtest/gtest.h>

using namespace kestrow::metadata;

namespace {

const QByteArray kG1 = "11111111-0000-4000-8000-000000000001";
const QByteArray kG2 = "11111111-0000-4000-8000-000000000002";
const QByteArray kG3 = "11111111-0000-4000-8000-000000000003";
const QByteArray kG4 = "11111111-0000-4000-8000-000000000004";

QByteArray bare(const QByteArray& generation)
{
    return R"({"generation":")" + generation + R"("})";
}

const QString kRowA = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001");
const QString kRowB = QStringLiteral("BBBBBBBB-0000-4000-8000-000000000002");
const QString kRowC = QStringLiteral("CCCCCCCC-0000-4000-8000-000000000003");

} // namespace

TEST(RowsManifestTest, AWriteOverAManifestNamesTheRowsItChangedAfterItByteForByte)
{
    // Over a manifest of an earlier version, which names only its generation.
    const QByteArray second = chainedManifest(bare(kG1), bare(kG2), {kRowA, kRowB});
    EXPECT_EQ(second, R"({"generation":")" + kG2 + R"(","changes":[{"after":")" + kG1 + R"(","rows":[")" +
                          kRowA.toLatin1() + R"(",")" + kRowB.toLatin1() + R"("]}]})");
    // Over one that names changes already: they are kept, oldest first.
    const QByteArray third = chainedManifest(second, bare(kG3), {kRowC});
    EXPECT_EQ(third, R"({"generation":")" + kG3 + R"(","changes":[{"after":")" + kG1 + R"(","rows":[")" +
                         kRowA.toLatin1() + R"(",")" + kRowB.toLatin1() + R"("]},{"after":")" + kG2 + R"(","rows":[")" +
                         kRowC.toLatin1() + R"("]}]})");

    // No manifest before, one that is not JSON, or a write whose own manifest names no generation:
    // the write's manifest as it is.
    EXPECT_EQ(chainedManifest({}, bare(kG2), {kRowA}), bare(kG2));
    EXPECT_EQ(chainedManifest("not json", bare(kG2), {kRowA}), bare(kG2));
    EXPECT_EQ(chainedManifest(bare(kG1), "{}", {kRowA}), QByteArray("{}"));
    // Nor one over a generation that would need escaping to be named again.
    EXPECT_EQ(chainedManifest(R"({"changes":[],"generation":"a\"b"})", bare(kG2), {kRowA}), bare(kG2));
    // Changes before that cannot be read are dropped, the last write still told.
    EXPECT_EQ(chainedManifest(R"({"generation":")" + kG1 + R"(","changes":[{"after":7}]})", bare(kG2), {kRowA}),
              R"({"generation":")" + kG2 + R"(","changes":[{"after":")" + kG1 + R"(","rows":[")" + kRowA.toLatin1() +
                  R"("]}]})");
}

TEST(RowsManifestTest, AManifestTellsOnlyTheLastWritesAndRows)
{
    QByteArray manifest = bare(QByteArray("00000000-0000-4000-8000-000000000000"));
    QList<QByteArray> generations{manifestGeneration(manifest)};
    for (int i = 1; i <= kManifestStepsKept + 3; ++i) {
        const QByteArray generation =
            QByteArray("00000000-0000-4000-8000-") + QByteArray::number(i).rightJustified(12, '0');
        manifest = chainedManifest(manifest, bare(generation), {kRowA});
        generations.append(generation);
    }
    // The writes over the first three generations are no longer told.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(rowsChangedSince(manifest, generations[i]).has_value()) << i;
    EXPECT_EQ(rowsChangedSince(manifest, generations[3]), QStringList{kRowA});

    // A write of more rows than are kept starts afresh; one that fills the budget leaves only itself.
    QStringList many;
    for (int i = 0; i <= kManifestRowsKept; ++i)
        many.append(QStringLiteral("%1").arg(i));
    EXPECT_EQ(chainedManifest(manifest, bare(kG1), many), bare(kG1));
    many.removeLast();
    const QByteArray full = chainedManifest(manifest, bare(kG1), many);
    EXPECT_EQ(rowsChangedSince(full, generations.back()), many);
    EXPECT_FALSE(rowsChangedSince(full, generations[generations.size() - 2]).has_value());
}

TEST(RowsManifestTest, AReaderLearnsTheRowsChangedSinceTheGenerationItRemembers)
{
    const QByteArray second = chainedManifest(bare(kG1), bare(kG2), {kRowA, kRowB});
    const QByteArray third = chainedManifest(second, bare(kG3), {kRowB, kRowC});
    const struct {
        const char* what;
        QByteArray manifest;
        QByteArray since;
        std::optional<QStringList> rows;
    } cases[] = {
        {"the same generation", third, kG3, QStringList{}},
        {"one write behind", third, kG2, QStringList{kRowB, kRowC}},
        {"two writes behind, each row once", third, kG1, QStringList{kRowA, kRowB, kRowC}},
        {"a generation it never named", third, kG4, std::nullopt},
        {"a manifest of an earlier version", bare(kG2), kG1, std::nullopt},
        {"an earlier version's, unchanged", bare(kG2), kG2, QStringList{}},
        {"nothing remembered", third, {}, std::nullopt},
        {"another writer's key order",
         R"({"changes":[{"rows":[")" + kRowA.toLatin1() + R"("],"after":")" + kG1 + R"("}],"generation":")" + kG2 +
             R"("})",
         kG1, QStringList{kRowA}},
        {"not JSON", "{\"generation\":", kG1, std::nullopt},
        {"changes not a list", R"({"generation":")" + kG2 + R"(","changes":{}})", kG1, std::nullopt},
        {"a row not a text", R"({"generation":")" + kG2 + R"(","changes":[{"after":")" + kG1 + R"(","rows":[1]}]})",
         kG1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rowsChangedSince(c.manifest, c.since), c.rows) << c.what;
}

TEST(RowsManifestTest, TwoManifestsAreOneWriteWhenTheyNameOneGeneration)
{
    const QByteArray chained = chainedManifest(bare(kG1), bare(kG2), {kRowA});
    const struct {
        const char* what;
        QByteArray a, b;
        bool same;
    } cases[] = {
        {"a write's own and the one stored with its changes", bare(kG2), chained, true},
        {"the same bytes", chained, chained, true},
        {"another write", bare(kG1), chained, false},
        {"the same generation, keys in another order", bare(kG2), R"({"changes":[],"generation":")" + kG2 + R"("})",
         true},
        {"none remembered", {}, chained, false},
        {"neither names one", "{}", "{}", true},
        {"a text that only starts like a manifest", R"({"generation":")" + kG2, bare(kG2), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sameGeneration(c.a, c.b), c.same) << c.what;
}
