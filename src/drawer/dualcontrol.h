#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

class TdmUsers;

// A second person's word for something one person may not do alone (the drawer's close, a declared amount):
// given only by TDualControl, after that person's own password, so that whatever needs one cannot be done
// without it.
class TDualApproval
{
public:
    qint32 approverId() const { return FApproverId; }
    qint32 actorId() const { return FActorId; }
    QString approverName() const { return FApproverName; }

private:
    friend class TDualControl;
    TDualApproval(qint32 approverId, qint32 actorId, QString approverName)
        : FApproverId(approverId), FActorId(actorId), FApproverName(std::move(approverName))
    {
    }

    qint32 FApproverId;
    qint32 FActorId;
    QString FApproverName;
};

// Checks the second person: an active Skarbnik or Administrator, never the person who did the work, with
// their own password through the user store (its wait after wrong passwords applies and every wrong one
// counts). Checking signs nobody in or out.
class TDualControl
{
public:
    explicit TDualControl(TdmUsers& users) : FUsers(users) {}

    enum class TResult { Approved, SamePerson, NotAllowed, WrongPassword, Waiting, UnknownUser };
    struct TOutcome
    {
        TResult result = TResult::UnknownUser;
        QString message; // Polish, for the screen; empty when approved
        qint64 waitMs = 0;
    };

    // actorId: who did the work (the counting cashier).
    TOutcome check(qint32 approverId, const QString& password, qint32 actorId);
    // The approval of a successful check; none, and the reason in outcome, otherwise.
    std::optional<TDualApproval> approve(qint32 approverId, const QString& password, qint32 actorId, TOutcome& outcome);

    // Groups whose members may approve: 1 Administrator, 2 Skarbnik.
    static bool mayApprove(int idGroup) { return idGroup == 1 || idGroup == 2; }

private:
    TdmUsers& FUsers;
};
