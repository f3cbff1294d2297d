/*
 * Decides whether a second person may vouch for the actor's work. check goes from who the person
 * is to what they know, returning at the first test that fails; approve runs check and builds the
 * TDualApproval only when it says Approved. Users, waits and passwords are all asked of the user
 * store.
 */
#include "drawer/dualcontrol.h"

#include "base/journal.h"
#include "users/userstore.h"

using namespace Qt::StringLiterals;

TDualControl::TOutcome TDualControl::check(qint32 approverId, const QString& password, qint32 actorId)
{
    const TUser* user = FUsers.ActiveUser(approverId);
    if (!user)
        return {TResult::UnknownUser, u"Wybierz osobę zatwierdzającą."_s, 0};
    // Neither the wait nor the password is asked of someone who may not approve at all.
    if (approverId == actorId)
        return {TResult::SamePerson, u"Zatwierdzić musi druga osoba, nie ta, która liczyła."_s, 0};
    if (!mayApprove(user->idGroup))
        return {TResult::NotAllowed, u"Zatwierdzić może tylko Skarbnik lub Administrator."_s, 0};
    // Milliseconds are rounded up, so 1 ms left reads 1 s and 1500 ms reads 2 s, never 0 s; waitMs
    // carries the exact figure.
    if (const qint64 wait = FUsers.SignInWaitMs(approverId); wait > 0)
        return {TResult::Waiting, u"Zbyt wiele błędnych haseł. Spróbuj ponownie za %1 s."_s.arg((wait + 999) / 1000),
                wait};
    if (!FUsers.VerifyPassword(approverId, password)) {
        AddToLog(TLogLevel::Warning, u"TDualControl.check"_s,
                 u"wrong password of the second person %1 %2"_s.arg(user->name, user->surname));
        return {TResult::WrongPassword, u"Błędne hasło osoby zatwierdzającej."_s, 0};
    }
    return {TResult::Approved, QString(), 0};
}

std::optional<TDualApproval> TDualControl::approve(qint32 approverId, const QString& password, qint32 actorId,
                                                   TOutcome& outcome)
{
    outcome = check(approverId, password, actorId);
    if (outcome.result != TResult::Approved)
        return std::nullopt;
    // check returns only an outcome, so the name is looked up again; it stays empty if the lookup
    // finds nobody.
    const TUser* user = FUsers.ActiveUser(approverId);
    return TDualApproval(approverId, actorId, user ? user->name + u' ' + user->surname : QString());
}
