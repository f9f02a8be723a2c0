/*
 * Runs one update attempt as a straight chain of stages. Each stage's result is tested before the
 * next begins, and an error leaves with its text unchanged. One ReleaseCheck supplies the manifest
 * address and judges both answers, so the package is checked against the release that the manifest
 * named.
 */
#include "update/update_step.h"

#include "update/update_transport.h"

namespace update {

StepOutcome update_task(const Result<UpdaterSettings>& settings, const ProcessFacts& process,
                        UpdateTransport& transport, const UpdateLimits& limits, const StopQuery& stopping) {
    if (!settings) {
        return fail(settings.error());
    }
    const Result<ReleaseCheck> created = ReleaseCheck::create(*settings);
    if (!created) {
        return fail(created.error());
    }
    const ReleaseCheck& check = *created;
    const Result<std::filesystem::path> appimage = running_appimage(process);
    if (!appimage) {
        return fail(appimage.error());
    }

    const Result<HttpAnswer> check_answer =
        transport.get({check.manifest_address(), "application/json", limits.manifest, "the release manifest"});
    if (!check_answer) {
        return fail(check_answer.error());
    }
    const CheckOutcome outcome = check.read_check_answer(*check_answer);
    if (!outcome) {
        return fail(outcome.error());
    }
    // An empty optional inside a successful outcome means there is nothing to install; returning
    // it as a success lets update_thread pause without writing an error.
    if (!outcome->has_value()) {
        return StepOutcome(std::nullopt);
    }
    const Release& release = **outcome;
    std::string version = release.version.text();

    Result<HttpAnswer> package_answer =
        transport.get({release.url, "application/octet-stream", limits.package, "the update package"});
    if (!package_answer) {
        return fail(package_answer.error());
    }
    // The answer is handed over as an rvalue, so package_answer must not be read after this.
    const Result<VerifiedPackage> package = check.read_package_answer(release, std::move(package_answer).value());
    if (!package) {
        return fail(package.error());
    }
    const std::filesystem::path& program = *appimage;
    if (const Status installed = install_appimage(*package, program, stopping); !installed) {
        return fail(installed.error());
    }
    return StepOutcome(Installed{std::move(version), program});
}

}  // namespace update
