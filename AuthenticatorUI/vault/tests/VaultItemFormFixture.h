#pragma once

// The item forms over a real repository on an in-memory keychain, driven through their
// properties as the screen drives them, at the fixture's fixed clock.

#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include <QSignalSpy>
#include <QVariant>

#include <memory>

namespace kestrow::testing {

class VaultItemFormFixture : public VaultRepositoryFixture {
protected:
    PasswordGeneratorSettings generator{};

    std::unique_ptr<AddToVaultViewModel> addSheet(VaultItemType kind, std::optional<QString> folder = std::nullopt)
    {
        auto sheet = std::make_unique<AddToVaultViewModel>(*repository, kind, folder, [this] { return generator; });
        for (VaultItemType each : kAllVaultItemTypes)
            sheet->form(each)->setClock([this] { return clock; });
        return sheet;
    }

    // The edit sheet of `id`, loaded.
    std::unique_ptr<VaultItemForm> editor(const QUuid& id)
    {
        repository->loadVaultState();
        std::unique_ptr<VaultItemForm> form(makeVaultItemEditor(*repository, id, [this] { return generator; }));
        if (!form)
            return form;
        form->setClock([this] { return clock; });
        EXPECT_TRUE(form->isLoading());
        EXPECT_TRUE(waitUntil([&] { return !form->isLoading(); }));
        return form;
    }

    static void set(QObject& form, const QList<std::pair<const char*, QVariant>>& values)
    {
        for (const auto& [name, value] : values)
            EXPECT_TRUE(form.setProperty(name, value)) << name;
    }

    // Saves and lets the queued save run; whether `saved` came.
    static bool save(VaultItemForm& form)
    {
        form.dismissError();
        QSignalSpy saved(&form, &VaultItemForm::saved);
        form.save();
        // A field's refusal stops the save at once, with no alert.
        if (!form.canSave())
            return false;
        waitUntil([&] { return saved.count() > 0 || form.showError(); }, 5'000);
        return saved.count() > 0;
    }

    std::unique_ptr<VaultRepository> stored()
    {
        auto reader = makeRepository();
        reader->loadVaultState();
        return reader;
    }
};

} // namespace kestrow::testing
