#include "bridge/AuditCommandLine.h"

#include <gtest/gtest.h>

using namespace kestrow;

TEST(AuditCommandLineTest, SecretsInACommandLineAreMaskedAndEverythingElseIsKept)
{
    const struct {
        const char* name;
        const char* line;
        const char* masked;
    } rows[] = {
        {"nothing secret", "kestrow exec -- make deploy 'two words'", "kestrow exec -- make deploy 'two words'"},
        {"--password and its value", "kestrow exec -- tool --password hunter2 --verbose",
         "kestrow exec -- tool --password ******** --verbose"},
        {"--password=value", "kestrow exec -- tool --password=hunter2", "kestrow exec -- tool --password=********"},
        {"--token quoted", "kestrow exec -- gh --token 'ghp_a b'", "kestrow exec -- gh --token ********"},
        {"--token=value quoted", "kestrow exec -- gh '--token=ghp abc'", "kestrow exec -- gh --token=********"},
        {"-p and its value", "kestrow exec -- mysql -u root -p s3cret db",
         "kestrow exec -- mysql -u root -p ******** db"},
        {"Authorization header with its scheme",
         "kestrow exec -- curl -H 'Authorization: Bearer abc.def' https://api.example.com",
         "kestrow exec -- curl -H 'Authorization: Bearer ********' https://api.example.com"},
        {"Authorization header in double quotes, lower case", "kestrow exec -- curl -H \"authorization: token abc\"",
         "kestrow exec -- curl -H 'authorization: token ********'"},
        {"Authorization header without a scheme", "kestrow exec -- curl --header 'Authorization: abc'",
         "kestrow exec -- curl --header 'Authorization: ********'"},
        {"Authorization header split into words",
         "kestrow exec -- http GET example.com Authorization: Basic dXNlcjpwdw==",
         "kestrow exec -- http GET example.com Authorization: Basic ********"},
        {"Proxy-Authorization header", "kestrow exec -- curl -H 'Proxy-Authorization: Basic Zm9v'",
         "kestrow exec -- curl -H 'Proxy-Authorization: Basic ********'"},
        {"secret-looking NAME=value",
         "kestrow exec -- env API_TOKEN=abc DB_PASSWORD='p w' AWS_SECRET_ACCESS_KEY=x make",
         "kestrow exec -- env API_TOKEN=******** DB_PASSWORD=******** AWS_SECRET_ACCESS_KEY=******** make"},
        {"other NAME=value kept", "kestrow exec -- env PWD=/tmp MODE=fast make",
         "kestrow exec -- env PWD=/tmp MODE=fast make"},
        {"NAME ending in _KEY", "kestrow exec -- env STRIPE_KEY=sk_live_1 make",
         "kestrow exec -- env STRIPE_KEY=******** make"},
        {"URL user info", "kestrow exec -- git clone https://me:pat123@github.com/org/repo.git",
         "kestrow exec -- git clone https://********@github.com/org/repo.git"},
        {"URL user info inside a value", "kestrow exec -- env DATABASE_URL=postgres://app:pw@db:5432/x run",
         "kestrow exec -- env DATABASE_URL=postgres://********@db:5432/x run"},
        {"an e-mail address is no URL", "kestrow exec -- git config user.email me@example.com",
         "kestrow exec -- git config user.email me@example.com"},
        {"a secret option at the end has nothing to mask", "kestrow exec -- tool --password",
         "kestrow exec -- tool --password"},
        {"an escaped blank inside a value", "kestrow exec -- tool --password a\\ b next",
         "kestrow exec -- tool --password ******** next"},
        {"only a name of letters, digits and _ not led by a digit is a NAME",
         "kestrow exec -- env 1API_TOKEN=a API-TOKEN=b =TOKEN _TOKEN=c T0KEN_2=d make",
         "kestrow exec -- env 1API_TOKEN=a API-TOKEN=b =TOKEN _TOKEN=******** T0KEN_2=d make"},
        {"the NAME ends at the first =, and the value may hold anything",
         "kestrow exec -- env MY_TOKEN=a=b 'API_KEY=two\nlines' make",
         "kestrow exec -- env MY_TOKEN=******** API_KEY=******** make"},
        {"a colon or an @ alone is neither a header nor user info", "kestrow exec -- scp me@host:/tmp/x . --at=a@b",
         "kestrow exec -- scp me@host:/tmp/x . --at=a@b"},
        {"a quote inside the masked word's neighbour kept", "kestrow exec -- echo 'it'\"'\"'s' --token t",
         "kestrow exec -- echo 'it'\"'\"'s' --token ********"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AuditCommandLine::masked(QString::fromUtf8(row.line)), QString::fromUtf8(row.masked));
    }
}
