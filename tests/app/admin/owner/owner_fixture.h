#pragma once
// The platform owner signed in on a fresh local cloud (see admin_fixture.h).

#include "admin/owner/owner_dialogs.h"
#include "app/admin/admin_fixture.h"

namespace owner_testing {

using namespace testing_support;
using admin_testing::SignedInTest;

class OwnerTest : public SignedInTest {
protected:
    OwnerTest() : SignedInTest(QStringLiteral("Patron@Platform.test"), QStringLiteral("superadmin")) {}
};

} // namespace owner_testing
