# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for tarnwick-send
_tarnwick_send()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --letter)
            COMPREPLY=($(compgen -f -X '!*.@(html|htm|HTML|HTM|txt|TXT|rtf|RTF)' -- "$cur") $(compgen -d -- "$cur"))
            return ;;
        --list)
            COMPREPLY=($(compgen -f -X '!*.@(xlsx|XLSX|ods|ODS|csv|CSV|tsv|TSV|txt|TXT)' -- "$cur") $(compgen -d -- "$cur"))
            return ;;
        --attach|--results|--oauth-client-secret-file)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --dry-run)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --security)
            COMPREPLY=($(compgen -W 'auto starttls tls none' -- "$cur"))
            return ;;
        --oauth)
            COMPREPLY=($(compgen -W 'yandex mailru microsoft google custom' -- "$cur"))
            return ;;
        --sheet|--subject|--from|--from-name|--host|--port|--login|--pause|--per-hour|--retries|--retry-pause|--unsubscribe|--connections|--trust-fingerprint)
            return ;;
        --oauth-client-id|--oauth-client-secret|--oauth-authorize-url|--oauth-token-url|--oauth-scope)
            return ;;
    esac
    COMPREPLY=($(compgen -W '--letter --list --sheet --subject --attach --html --text --from --from-name
        --host --port --security --login --pause --per-hour --retries --retry-pause --results
        --unsubscribe --connections --dry-run --trust-fingerprint --yes --allow-empty-subject --resume --resend-unknown --sign-in
        --oauth --oauth-client-id --oauth-client-secret-file --oauth-authorize-url --oauth-token-url --oauth-scope
        --help --version' -- "$cur"))
}
complete -o filenames -F _tarnwick_send tarnwick-send
