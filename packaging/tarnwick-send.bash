# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for tarnwick-send. File names come from bash-completion's
# own _filedir, which reads what the user has quoted or escaped and offers a
# name with spaces (my list.xlsx) as one candidate, quoted on insertion.
_tarnwick_send()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --letter)
            _filedir 'html|htm|txt|rtf'
            return ;;
        --list)
            _filedir 'xlsx|ods|csv|tsv|txt'
            return ;;
        --attach|--attach-each|--results|--oauth-client-secret-file)
            _filedir
            return ;;
        --dry-run)
            _filedir -d
            return ;;
        --security|--imap-security)
            COMPREPLY=($(compgen -W 'auto starttls tls none' -- "$cur"))
            return ;;
        --oauth)
            COMPREPLY=($(compgen -W 'yandex mailru microsoft google custom' -- "$cur"))
            return ;;
        --sheet|--subject|--from|--from-name|--host|--port|--login|--pause|--per-hour|--per-day|--retries|--retry-pause)
            return ;;
        --unsubscribe|--connections|--trust-fingerprint|--since|--imap-host|--imap-port)
            return ;;
        --oauth-client-id|--oauth-client-secret|--oauth-authorize-url|--oauth-token-url|--oauth-scope)
            return ;;
    esac
    # --option=value of an option whose value is not completed.
    $split && return

    COMPREPLY=($(compgen -W '--letter --list --sheet --subject --attach --attach-each --skip-missing-attachments --html --text --from --from-name
        --host --port --security --login --pause --per-hour --per-day --wait --retries --retry-pause --results
        --unsubscribe --connections --dry-run --trust-fingerprint --yes --allow-empty-subject
        --resume --resend-unknown --include-suppressed --check-replies --since --imap-host --imap-port --imap-security --sign-in --oauth --oauth-client-id --oauth-client-secret-file
        --oauth-authorize-url --oauth-token-url --oauth-scope -h --help --help-all -v --version' -- "$cur"))
} &&
    complete -F _tarnwick_send tarnwick-send
