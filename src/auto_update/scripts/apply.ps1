#Requires -Version 5.1
# Monitor update helper. Started by the running monitor once the check has staged a verified
# executable; it outlives the monitor. It checks the stage, the payload and its parent, writes the
# readiness marker (the monitor then shuts down), waits for the parent to end, swaps the
# executable keeping the old one as the backup, starts the new version and waits up to 90
# seconds for its health marker. Without confirmation it puts the backup back and starts it.
# Once the readiness marker exists every path ends with a monitor started again.
param(
    [Parameter(Mandatory = $true)][int]$ParentId,
    [Parameter(Mandatory = $true)][string]$TargetPath,
    [Parameter(Mandatory = $true)][string]$StageDirectory,
    [Parameter(Mandatory = $true)][string]$ExpectedVersion,
    [Parameter(Mandatory = $true)][string]$ExpectedHash
)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$target = [System.IO.Path]::GetFullPath($TargetPath)
$appDirectory = [System.IO.Path]::GetDirectoryName($target)
$stage = [System.IO.Path]::GetFullPath($StageDirectory)
$updatesRoot = [System.IO.Path]::GetFullPath((Join-Path $appDirectory '.updates')).TrimEnd('\') + '\'
$candidate = Join-Path $stage 'main.exe'
$backup = Join-Path $appDirectory 'main.exe.update-backup'
$healthFile = Join-Path $stage 'health.txt'
$readyFile = Join-Path $stage 'helper-ready'
$failedCopy = Join-Path $stage 'failed.exe'
$registryKey = 'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZARNMonitor'
$token = [Guid]::NewGuid().ToString('N')

$parent = $null
$newProcess = $null
$parentEnded = $false
$installed = $false
$readyWritten = $false

function Test-OwnStage {
    return $stage.StartsWith($updatesRoot, [StringComparison]::OrdinalIgnoreCase)
}

function Start-Monitor([string]$Path, [string]$Flag, [bool]$WithHealth) {
    $info = New-Object System.Diagnostics.ProcessStartInfo
    $info.FileName = $Path
    $info.Arguments = $Flag
    $info.WorkingDirectory = $appDirectory
    $info.UseShellExecute = $false
    $info.CreateNoWindow = $true
    $info.WindowStyle = [System.Diagnostics.ProcessWindowStyle]::Hidden
    $info.EnvironmentVariables.Remove('MONITOR_UPDATE_HEALTH_FILE')
    $info.EnvironmentVariables.Remove('MONITOR_UPDATE_HEALTH_TOKEN')
    if ($WithHealth) {
        $info.EnvironmentVariables['MONITOR_UPDATE_HEALTH_FILE'] = $healthFile
        $info.EnvironmentVariables['MONITOR_UPDATE_HEALTH_TOKEN'] = $token
    }
    return [System.Diagnostics.Process]::Start($info)
}

try {
    $executableName = [System.IO.Path]::GetFileName($target)
    if (-not (Test-OwnStage) -or -not [string]::Equals($executableName, 'main.exe', [StringComparison]::OrdinalIgnoreCase)) {
        throw 'Unexpected update staging or executable path.'
    }
    if ($ExpectedHash -notmatch '^[0-9A-Fa-f]{64}$' -or $ExpectedVersion -notmatch '^\d+\.\d+\.\d+$' -or
        (Get-FileHash -LiteralPath $candidate -Algorithm SHA256).Hash -ne $ExpectedHash) {
        throw 'Update payload verification failed before replacement.'
    }

    # The handle is taken before readiness, so a reused process id cannot redirect the wait.
    $parent = [System.Diagnostics.Process]::GetProcessById($ParentId)
    $null = $parent.Handle
    if (-not [string]::Equals($parent.MainModule.FileName, $target, [StringComparison]::OrdinalIgnoreCase)) {
        throw 'The update parent is not the installed monitor executable.'
    }

    # The marker appears whole or not at all; from here on the monitor shuts itself down.
    try {
        [System.IO.File]::WriteAllText($readyFile + '.tmp', 'ready')
        [System.IO.File]::Move($readyFile + '.tmp', $readyFile)
    } finally {
        if (-not (Test-Path -LiteralPath $readyFile)) {
            Remove-Item -LiteralPath ($readyFile + '.tmp') -Force -ErrorAction SilentlyContinue
        }
    }
    $readyWritten = $true

    $parent.WaitForExit()
    $parentEnded = $true

    for ($try = 1; $try -le 30; $try++) {
        try {
            [System.IO.File]::Replace($candidate, $target, $backup, $true)
            break
        } catch {
            if ($try -eq 30) { throw }
            Start-Sleep -Milliseconds 500
        }
    }
    $installed = $true

    $newProcess = Start-Monitor $target '--monitor-update-restarted' $true
    $expected = $ExpectedVersion + '|' + $token
    $limit = [DateTime]::UtcNow.AddSeconds(90)
    $confirmed = $false
    while (-not $confirmed -and [DateTime]::UtcNow -lt $limit -and -not $newProcess.HasExited) {
        try {
            if ([System.IO.File]::Exists($healthFile) -and [System.IO.File]::ReadAllText($healthFile) -ceq $expected) {
                $confirmed = $true
            }
        } catch {
        }
        if (-not $confirmed) { Start-Sleep -Milliseconds 250 }
    }
    if (-not $confirmed) { throw 'The updated monitor did not confirm startup.' }

    try {
        if (Test-Path -LiteralPath $registryKey) {
            Set-ItemProperty -LiteralPath $registryKey -Name 'DisplayVersion' -Value $ExpectedVersion
        }
    } catch {
    }
} catch {
    $readyWritten = $readyWritten -or (Test-Path -LiteralPath $readyFile)
    try {
        if ($installed) {
            if ($null -ne $newProcess -and -not $newProcess.HasExited) {
                $newProcess.Kill()
                $newProcess.WaitForExit()
            }
            $restored = $false
            for ($try = 1; $try -le 30 -and -not $restored; $try++) {
                try {
                    [System.IO.File]::Replace($backup, $target, $failedCopy, $true)
                    $restored = $true
                } catch {
                    if ($try -lt 30) { Start-Sleep -Milliseconds 500 }
                }
            }
            # The backup is never discarded; when it cannot go back in place it is started where it is.
            if ($restored) {
                $null = Start-Monitor $target '--monitor-update-rolled-back' $false
            } else {
                $null = Start-Monitor $backup '--monitor-update-rolled-back' $false
            }
        } elseif ($readyWritten) {
            # The monitor has seen the marker and ends, with its executable untouched: start it again.
            if (-not $parentEnded -and $null -ne $parent) { $parent.WaitForExit() }
            $null = Start-Monitor $target '--monitor-update-replace-failed' $false
        }
    } catch {
    }
} finally {
    if ($null -ne $newProcess) { $newProcess.Dispose() }
    if ($null -ne $parent) { $parent.Dispose() }
    try {
        $stageName = [System.IO.Path]::GetFileName($stage.TrimEnd('\'))
        if ((Test-OwnStage) -and $stageName.StartsWith('pending-', [StringComparison]::OrdinalIgnoreCase)) {
            Remove-Item -LiteralPath $stage -Recurse -Force -ErrorAction SilentlyContinue
        }
    } catch {
    }
}
