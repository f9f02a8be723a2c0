#include "update/update_step.h"

#include "update/update_transport.h"

namespace update {

StepOutcome update_task(const Result<UpdaterSettings>& settings, const ProcessFacts& process,
                        UpdateTransport& transport, const UpdateLimits& limits) {
    if (!succeeded(settings)) {
        return std::get<Failure>(settings);
    }
    Result<ReleaseCheck> created = ReleaseCheck::create(std::get<UpdaterSettings>(settings));
    if (!succeeded(created)) {
        return std::get<Failure>(std::move(created));
    }
    const ReleaseCheck& check = std::get<ReleaseCheck>(created);
    Result<std::filesystem::path> appimage = running_appimage(process);
    if (!succeeded(appimage)) {
        return std::get<Failure>(std::move(appimage));
    }

    Result<HttpAnswer> check_answer =
        transport.get({check.manifest_address(), "application/json", limits.manifest, "the release manifest"});
    if (!succeeded(check_answer)) {
        return std::get<Failure>(std::move(check_answer));
    }
    CheckOutcome outcome = check.read_check_answer(std::get<HttpAnswer>(check_answer));
    if (std::holds_alternative<NoUpdate>(outcome)) {
        return NoUpdate{};
    }
    if (std::holds_alternative<Failure>(outcome)) {
        return std::get<Failure>(std::move(outcome));
    }
    const Release& release = std::get<Release>(outcome);
    std::string version = release.version.text();

    Result<HttpAnswer> package_answer =
        transport.get({release.url, "application/octet-stream", limits.package, "the update package"});
    if (!succeeded(package_answer)) {
        return std::get<Failure>(std::move(package_answer));
    }
    Result<VerifiedPackage> package =
        check.read_package_answer(release, std::get<HttpAnswer>(std::move(package_answer)));
    if (!succeeded(package)) {
        return std::get<Failure>(std::move(package));
    }
    const std::filesystem::path& program = std::get<std::filesystem::path>(appimage);
    if (auto failure = install_appimage(std::get<VerifiedPackage>(package), program)) {
        return std::move(*failure);
    }
    return Installed{std::move(version), program};
}

}  // namespace update
