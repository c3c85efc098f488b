#!/usr/bin/python3
"""Fills a freshly provisioned, not yet running Samba AD DC with the test
directory, through Samba's own database library.

samba-data.py SMB_CONF PASSWORD_FILE

Writes the password of the user vlsync (the simple-bind user of the tests)
to PASSWORD_FILE, mode 0600; it is not shown anywhere else.
"""
import os
import secrets
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

STAFF = 1200  # more than one page of 1000


def main():
    if "--help" in sys.argv[1:]:
        print(__doc__.strip())
        return
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    lp = LoadParm()
    lp.load(sys.argv[1])
    db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    base = str(db.domain_dn())

    # The LDAP service names that Samba's SPN update task would give the DC
    # (that task is not among the services the tests run).
    dc = db.search(base, expression="(sAMAccountName=%s$)" % lp.get("netbios name"),
                   attrs=["dNSHostName"])[0]
    fqdn = str(dc["dNSHostName"][0])
    m = ldb.Message(dc.dn)
    m["servicePrincipalName"] = ldb.MessageElement(
        ["ldap/" + fqdn, "ldap/" + lp.get("netbios name"), "ldap/%s/%s" % (fqdn, lp.get("realm").lower())],
        ldb.FLAG_MOD_ADD, "servicePrincipalName")
    db.modify(m)

    password = secrets.token_urlsafe(18) + "Aa1!"
    fd = os.open(sys.argv[2], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(password + "\n")
    db.newuser("vlsync", password)

    def add(dn, **attrs):
        db.add(dict(dn=dn, **attrs))

    def user(cn, ou, account, display=None):
        attrs = {"objectClass": "user", "sAMAccountName": account}
        if display:
            attrs["displayName"] = display
        add("CN=%s,%s" % (cn, ou), **attrs)

    def members(group_dn, *user_dns):
        m = ldb.Message(ldb.Dn(db, group_dn))
        m["member"] = ldb.MessageElement(list(user_dns), ldb.FLAG_MOD_ADD, "member")
        db.modify(m)

    a = "OU=A," + base
    b = "OU=B," + a
    c = "OU=C," + b
    groups = "OU=Groups," + base
    for dn in (a, b, c, "OU=LocalUser," + base, "OU=Inner,OU=LocalUser," + base, groups,
               "OU=Staff," + base):
        db.create_ou(dn)
    user("Alice Archer", a, "alice", "Alice Archer")
    user("Bob", a, "bob")
    user("Carol", a, "carol", "Carol C")
    add("CN=WS1," + a, objectClass="computer", sAMAccountName="WS1$")
    user("Dave", b, "dave", "Dave D")
    user("张三", c, "张三", "张三丰")
    user("Erin", "OU=Inner,OU=LocalUser," + base, "erin", "Erin E")
    db.transaction_start()  # one commit for them all: far quicker
    for i in range(1, STAFF + 1):
        user("s%04d" % i, "OU=Staff," + base, "s%04d" % i, "Staff %04d" % i)
    db.transaction_commit()

    # Filter characters in the group's name; "\" is escaped in the DN.
    odd = "CN=Odd )(* \\\\ Group," + groups
    add(odd, objectClass="group", sAMAccountName="OddGroup")
    add("CN=Odd," + groups, objectClass="group", sAMAccountName="Odd")
    add("CN=Mail List," + groups, objectClass="group", sAMAccountName="MailList", groupType="2")
    members(odd, "CN=Alice Archer," + a, "CN=Dave," + b, "CN=WS1," + a, "CN=Carol," + a)
    members("CN=Odd," + groups, "CN=Bob," + a, "CN=Dave," + b, "CN=张三," + c)
    # Carol's primary group becomes the odd group; the directory then drops
    # her "member" link, so only primaryGroupID names her.
    sid = db.search(odd, scope=ldb.SCOPE_BASE, attrs=["objectSid"])[0]["objectSid"][0]
    rid = int.from_bytes(sid[-4:], "little")
    m = ldb.Message(ldb.Dn(db, "CN=Carol," + a))
    m["primaryGroupID"] = ldb.MessageElement(str(rid), ldb.FLAG_MOD_REPLACE, "primaryGroupID")
    db.modify(m)


if __name__ == "__main__":
    main()
