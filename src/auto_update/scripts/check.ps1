#Requires -Version 5.1
# Monitor update check. Fetches the update manifest from the update feed; when it names a newer
# version, downloads that executable into the staging folder and verifies its SHA-256 and its
# Windows x64 headers. Success: one line of JSON on standard output, exit code 0. Failure: nothing
# on standard output, one line on standard error, exit code 1.
# Environment: MONITOR_UPDATE_FEED_HOST, the one host that the feed and the download may use.
param(
    [Parameter(Mandatory = $true)][string]$FeedUrl,
    [Parameter(Mandatory = $true)][string]$CurrentVersion,
    [Parameter(Mandatory = $true)][string]$StageDirectory
)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'

$ManifestLimit = [long]65536
$ExecutableLimit = [long]268435456
$ChunkSize = 65536

function Assert-UpdateUrl([string]$Url) {
    $uri = $null
    $ok = [Uri]::TryCreate($Url, [UriKind]::Absolute, [ref]$uri) -and
        $uri.Scheme -eq 'https' -and
        $uri.DnsSafeHost -eq $FeedHost -and
        $uri.Port -eq 443 -and
        [string]::IsNullOrEmpty($uri.UserInfo) -and
        [string]::IsNullOrEmpty($uri.Fragment)
    if (-not $ok) { throw ('Updates must use HTTPS on ' + $FeedHost + ' without credentials or redirects.') }
    return $uri
}

function Save-Download([string]$Url, [string]$Path, [long]$Limit) {
    $uri = Assert-UpdateUrl $Url
    $request = [System.Net.HttpWebRequest]::Create($uri)
    $request.Method = 'GET'
    $request.AllowAutoRedirect = $false
    $request.Timeout = 15000
    $request.ReadWriteTimeout = 15000
    $request.UserAgent = 'ZARN-Monitor/' + $CurrentVersion
    $request.Headers.Add('Cache-Control', 'no-cache')
    $response = $null
    $stream = $null
    $file = $null
    try {
        $response = $request.GetResponse()
        if ([int]$response.StatusCode -ne 200) { throw 'The update server did not return HTTP 200.' }
        $declared = $response.ContentLength
        if ($declared -gt $Limit) { throw 'The update response exceeds the size limit.' }
        $file = New-Object System.IO.FileStream($Path, [System.IO.FileMode]::CreateNew,
            [System.IO.FileAccess]::Write, [System.IO.FileShare]::None)
        $stream = $response.GetResponseStream()
        $buffer = New-Object byte[] $ChunkSize
        $total = [long]0
        while (($read = $stream.Read($buffer, 0, $buffer.Length)) -gt 0) {
            $total += $read
            if ($total -gt $Limit) { throw 'The update download exceeds the size limit.' }
            if ([DateTime]::UtcNow -gt $Deadline) { throw 'The update download timed out.' }
            $file.Write($buffer, 0, $read)
        }
        if ($declared -ge 0 -and $total -ne $declared) { throw 'The update download is incomplete.' }
        $file.Flush($true)
    } finally {
        if ($null -ne $file) { $file.Dispose() }
        if ($null -ne $stream) { $stream.Dispose() }
        if ($null -ne $response) { $response.Dispose() }
    }
}

function Assert-X64Executable([string]$Path) {
    $stream = [System.IO.File]::OpenRead($Path)
    try {
        $reader = New-Object System.IO.BinaryReader($stream)
        $length = $stream.Length
        if ($length -lt 512 -or $reader.ReadUInt16() -ne 0x5A4D) { throw 'The update is not a Windows executable.' }
        $stream.Position = 0x3C
        $peOffset = $reader.ReadInt32()
        if ($peOffset -lt 64 -or $peOffset -gt ($length - 26)) { throw 'The update has an invalid PE header.' }
        $stream.Position = $peOffset
        if ($reader.ReadUInt32() -ne 0x00004550 -or $reader.ReadUInt16() -ne 0x8664) {
            throw 'The update is not a Windows x64 executable.'
        }
        $stream.Position = $peOffset + 24
        if ($reader.ReadUInt16() -ne 0x20B) { throw 'The update has an invalid x64 optional header.' }
    } finally {
        $stream.Dispose()
    }
}

try {
    [Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)
    [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
    $Deadline = [DateTime]::UtcNow.AddMinutes(5)
    $FeedHost = [string]$env:MONITOR_UPDATE_FEED_HOST
    if ([string]::IsNullOrEmpty($FeedHost)) { throw 'The update feed host is not configured.' }
    $FeedHost = $FeedHost.ToLowerInvariant()

    $manifestPath = Join-Path $StageDirectory 'latest.json'
    Save-Download $FeedUrl $manifestPath $ManifestLimit
    $manifest = [System.IO.File]::ReadAllText($manifestPath) | ConvertFrom-Json
    if ($manifest.schema_version -ne 1 -or [string]$manifest.version -notmatch '^\d+\.\d+\.\d+$') {
        throw 'Unsupported update manifest or version. Expected schema_version=1 and major.minor.patch.'
    }
    if ([version][string]$manifest.version -le [version]$CurrentVersion) {
        [Console]::Out.WriteLine('{"available":false}')
        exit 0
    }
    $sha256 = [string]$manifest.sha256
    if ($sha256 -notmatch '^[0-9A-Fa-f]{64}$') { throw 'Missing or invalid executable SHA-256.' }
    $null = Assert-UpdateUrl ([string]$manifest.url)
    $executablePath = Join-Path $StageDirectory 'main.exe'
    Save-Download ([string]$manifest.url) $executablePath $ExecutableLimit
    $actual = (Get-FileHash -LiteralPath $executablePath -Algorithm SHA256).Hash
    if ($actual -ne $sha256) { throw 'Downloaded executable failed SHA-256 verification.' }
    Assert-X64Executable $executablePath
    $result = [ordered]@{ available = $true; version = [string]$manifest.version; sha256 = $sha256 }
    [Console]::Out.WriteLine(($result | ConvertTo-Json -Compress))
    exit 0
} catch {
    [Console]::Error.WriteLine($_.Exception.Message)
    exit 1
}
